/*
 * Runs the app-install offer from loading its list to paying for it. At start one routine fetches
 * the country and the offer document into the slots, while another waits and then has SetUp build
 * the buttons and the reward from what has arrived. A tap opens a slot's address and starts
 * TapRoutine, which judges the install by the time away that the pause and focus events collect.
 * The claim pays the summed reward and then raises the counter that keeps the offer closed. Taps
 * and installs are mirrored in the local store, so a restart can pick them up.
 */
#include "offers/zavideva_offers_script.h"

#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "hub/game_hub.h"
#include "platform/device.h"
#include "platform/http_client.h"
#include "platform/image.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/currency_codes.h"
#include "platform/tamper.h"

namespace hilo {

namespace {

const char* kSlotWords[4] = {"One", "Two", "Three", "Four"};
constexpr int32_t kCoinsPerApp = 100;
constexpr int kIconSide = 180;

bool HttpOk(const HttpResponse& r) { return r.transportOk() && r.status >= 200 && r.status < 300; }

}  // namespace

void ZavidevaOffersScript::OnCreated() {
  hub_ = GetRuntime().Find<GameHub>();
  for (int i = 0; i < 4; ++i) {
    const std::string w = kSlotWords[i];
    const std::string n = std::to_string(i + 1);
    objects_[i].button = &Ref("App_" + w + "_Button");
    objects_[i].notAvailableImage = &Ref("App_" + w + "_Not_Available_Image");
    objects_[i].doneImage = &Ref("App_" + w + "_Done_Image");
    objects_[i].icon = &Ref("AppIconOfSlot" + n);
    objects_[i].toDoText = &Ref("ToDoListOfSlot" + n + "Text");
  }
  Zavideva_Offer_Page = &Ref("Zavideva_Offer_Page");
  Offer_Cancel_Page = &Ref("Offer_Cancel_Page");
  Please_Wait_Page = &Ref("Please_Wait_Page");
  Failed_To_Complete_Zavideva_Bonus_Steps_Page = &Ref("Failed_To_Complete_Zavideva_Bonus_Steps_Page");
  Open_Zavideva_Offers_Page_Button = &Ref("Open_Zavideva_Offers_Page_Button");
  Go_To_Zavideva_App_List_Page_Button = &Ref("Go_To_Zavideva_App_List_Page_Button");
  for (int i = 0; i < 3; ++i) rewardTexts_[i] = &Ref("zavidevaCoinsRewardValueText" + std::to_string(i + 1));
}

void ZavidevaOffersScript::PublishHandlers(Handlers& h) {
  h.Add("OpenZavidevaOffersPageButton", [this] { OpenZavidevaOffersPageButton(); });
  h.Add("CloseZavidevaOfferPageButton", [this] { CloseZavidevaOfferPageButton(); });
  h.Add("OpenCancelPageButton", [this] { OpenCancelPageButton(); });
  h.Add("HideCancelPageButton", [this] { HideCancelPageButton(); });
  h.Add("OpenZavidevaAppListPageButton", [this] { OpenZavidevaAppListPageButton(); });
  h.Add("CloseZavidevaAppListPageButton", [this] { CloseZavidevaAppListPageButton(); });
  h.Add("AppOneButton", [this] { AppOneButton(); });
  h.Add("AppTwoButton", [this] { AppTwoButton(); });
  h.Add("AppThreeButton", [this] { AppThreeButton(); });
  h.Add("AppFourButton", [this] { AppFourButton(); });
  h.Add("ClaimZavidevaCoinRewardButton", [this] { ClaimZavidevaCoinRewardButton(); });
  h.Add("HideFailedToCompleteZavidevaBonusStepsButton", [this] { HideFailedToCompleteZavidevaBonusStepsButton(); });
}

void ZavidevaOffersScript::OnStart() {
  StartRoutine("CountryAndDocument", CountryAndDocument());

  LocalStore& store = *Svc().store;
  for (int i = 0; i < 4; ++i) {
    // A count other than 0 here is a tap cut short: TapRoutine stores it before the app is left
    // and sets it back to 0 at its end. SetUp relies on it, so it has to be loaded first.
    appButtonClickCount[i] = store.GetInt(kAppButtonClickCountKeys[i]);
    appIsSuccessfullyInstalled[i] = store.GetInt(kAppIsSuccessfullyInstalledKeys[i]);
  }
  numberOfAppSuccessfullyInstalled = store.GetInt(kNumberOfAppSuccessfullyInstalledKey);

  Zavideva_Offer_Page->SetActive(false);
  Open_Zavideva_Offers_Page_Button->SetActive(false);
  Offer_Cancel_Page->SetActive(false);
  Please_Wait_Page->SetActive(false);
  Failed_To_Complete_Zavideva_Bonus_Steps_Page->SetActive(false);

  StartRoutine("SetUp", SetUpAfterStart());

  for (SlotObjects& o : objects_) {
    o.button->SetInteractable(false);
    o.notAvailableImage->SetActive(false);
    o.doneImage->SetActive(false);
  }
}

Task ZavidevaOffersScript::CountryAndDocument() {
  // The country as the tier finder finds it: the mobile network's code wins over the address's.
  const std::string geoUrl = Setting<std::string>("ipGeolocationServiceAddress", "") + "/json";
  Pending<HttpResponse> geo;
  Svc().http->Get(geoUrl, geo.Resolver());
  HttpResponse geoAnswer = co_await geo;
  std::string fromAddress;
  if (HttpOk(geoAnswer)) {
    // With exceptions turned off a malformed body gives a discarded value, which is no object, so
    // the address's country stays empty and the routine goes on.
    nlohmann::json j = nlohmann::json::parse(geoAnswer.body, nullptr, false);
    if (j.is_object() && j.contains("countryCode") && j["countryCode"].is_string())
      fromAddress = j["countryCode"].get<std::string>();
  } else {
    // Without an answer the network's code alone decides; with no network either, no list.
    Svc().log->Warning("Offer country lookup failed: " + (geoAnswer.error.empty() ? std::to_string(geoAnswer.status) : geoAnswer.error));
  }
  std::string fromNetwork = Svc().device->NetworkCountryIso();
  // Goes through unsigned char because toupper is undefined for negative values. "us" becomes
  // "US"; the address's code is used as it comes.
  for (char& c : fromNetwork) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  userCountry = fromNetwork.empty() ? fromAddress : fromNetwork;

  Pending<HttpResponse> doc;
  Svc().http->Get(Setting<std::string>("offersUrl", ""), doc.Resolver());
  HttpResponse docAnswer = co_await doc;
  if (!HttpOk(docAnswer)) {
    Svc().log->Warning("Offer document request failed: " +
                       (docAnswer.error.empty() ? "HTTP " + std::to_string(docAnswer.status) : docAnswer.error));
    co_return;
  }
  std::vector<std::string> problems;
  auto listed = ParseOfferDocument(docAnswer.body, userCountry, &problems);
  for (const std::string& p : problems) Svc().log->Warning("Offer document: " + p);
  if (!listed) co_return;

  // Slot 1 comes from the settings but is filled only after the document was read, so without a
  // document no slot is loaded and SetUp marks all four as not available.
  slots[0].appName = Setting<std::string>("slot1AppName", "");
  slots[0].packageId = Setting<std::string>("slot1PackageId", "");
  slots[0].promotionalUrl = Setting<std::string>("slot1PromotionalUrl", "");
  slots[0].iconUrl = Setting<std::string>("slot1IconUrl", "");
  slots[0].stayTimeInSec = 50;
  slots[0].isRegistrationRequired = false;
  loaded[0] = true;
  // The first three entries go to slots 2 to 4. With two entries, slots[1] and slots[2] are filled
  // and loaded[3] stays false.
  for (size_t i = 0; i < listed->size() && i < 3; ++i) {
    slots[i + 1] = (*listed)[i];
    loaded[i + 1] = true;
  }
}

Task ZavidevaOffersScript::SetUpAfterStart() {
  // Gives the two requests time to finish. SetUp runs once, so a slot that is not loaded by then
  // stays marked as not available.
  co_await Wait(3.6);
  SetUp();
}

// Sorts each slot into open, done or not available and sums the reward. The sums only grow, so a
// second run would count the slots twice. Two open slots and one done slot give 3 x 100 and the
// text "+300".
void ZavidevaOffersScript::SetUp() {
  if (hub_ && hub_->Balances().zavidevaOffersCompletedCount != 0) {
    Open_Zavideva_Offers_Page_Button->SetActive(false);
    return;
  }
  Device& device = *Svc().device;
  for (int i = 0; i < 4; ++i) {
    SlotObjects& o = objects_[i];
    const OfferSlot& slot = slots[i];
    if (!loaded[i] || slot.promotionalUrl.empty()) {
      o.button->SetInteractable(false);
      o.notAvailableImage->SetActive(true);
    } else if (!device.IsPackageInstalled(slot.packageId) || appButtonClickCount[i] != 0) {
      // Open when the app is absent, or when a tap was cut short: an app installed during that tap
      // would otherwise look as if it had been there before the offer.
      o.button->SetInteractable(true);
      o.notAvailableImage->SetActive(false);
      zavidevaCoinsRewardValue += kCoinsPerApp;
      numberOfAppRequiredToInstall += 1;
      std::string todo = "> Install" + device.LineBreak() + "> Open for 30 Sec.";
      if (slot.isRegistrationRequired) todo += device.LineBreak() + "> Register";
      o.toDoText->SetText(todo);
      LoadIcon(i);
    } else {
      o.button->SetInteractable(false);
      if (appIsSuccessfullyInstalled[i] == 1) {
        o.doneImage->SetActive(true);
        zavidevaCoinsRewardValue += kCoinsPerApp;
      } else {
        // The app was on the device before the offer.
        o.notAvailableImage->SetActive(true);
      }
    }
  }
  std::string rewardText = "+";
  rewardText += std::to_string(zavidevaCoinsRewardValue);
  for (Object* t : rewardTexts_) t->SetText(rewardText);
  // The way in: no other control of the screen opens the page, and it stays hidden for good
  // once the offer was claimed (above).
  Open_Zavideva_Offers_Page_Button->SetActive(true);
}

std::string ZavidevaOffersScript::Resolve(const std::string& url) const {
  // An address without a host is on the operator's server, like the document itself.
  if (!url.empty() && url[0] == '/') return Setting<std::string>("payoutBaseUrl", "") + url;
  return url;
}

// The answer comes after SetUp has moved on: a slot can be used before its icon arrives, and a
// failed download is logged and leaves the icon as it was.
void ZavidevaOffersScript::LoadIcon(int slot) {
  const std::string url = Resolve(slots[slot].iconUrl);
  if (url.empty()) return;
  Svc().http->GetImage(url, Guard([this, slot](const HttpImageResponse& r) {
    if (!r.image) {
      Svc().log->Warning(r.error);
      return;
    }
    Object& icon = *objects_[slot].icon;
    icon.SetSprite(CropLowerLeft(*r.image, kIconSide, kIconSide));
    icon.SetTint(Color{1, 1, 1, 1});
  }));
}

// A tap is pending from its start until the end of TapRoutine sets its count back to 0. This tells
// TrackAwayTrips whether an absence belongs to a tap.
bool ZavidevaOffersScript::AnyTapPending() const {
  for (int32_t c : appButtonClickCount)
    if (c > 0) return true;
  return false;
}

// Only leaving is taken from the pause event and only returning from the focus event, so each half
// of a trip is reported from one place. The time away lands in minimizedSeconds, where TapRoutine
// reads it.
void ZavidevaOffersScript::OnAppPause(bool paused) {
  if (paused) TrackAwayTrips(true, Svc().clock->NowLocal(), {{AnyTapPending(), lastMinimize, minimizedSeconds}});
}

void ZavidevaOffersScript::OnAppFocus(bool focused) {
  if (focused) TrackAwayTrips(false, Svc().clock->NowLocal(), {{AnyTapPending(), lastMinimize, minimizedSeconds}});
}

void ZavidevaOffersScript::StartTap(int slot) {
  // One check per slot at a time; a second press while it runs starts nothing.
  const std::string name = std::string("TapRoutine") + kSlotWords[slot];
  if (IsRoutineRunning(name)) return;
  StartRoutine(name, TapRoutine(slot));
}

Task ZavidevaOffersScript::TapRoutine(int slot) {
  SlotObjects& o = objects_[slot];
  LocalStore& store = *Svc().store;
  Please_Wait_Page->SetActive(true);
  o.button->SetInteractable(false);
  // Raised and stored before the app is left: if it is closed while the player is away, the next
  // start finds the count and SetUp keeps the slot open.
  appButtonClickCount[slot] += 1;
  store.SetInt(kAppButtonClickCountKeys[slot], appButtonClickCount[slot]);
  // Time away is measured from this tap only: an earlier absence must not count for it.
  lastMinimize.reset();
  minimizedSeconds = 0;
  Svc().device->OpenUrl(Resolve(slots[slot].promotionalUrl));

  // The judgement needs the time away, which is known only once the player is back, so it cannot
  // directly follow the opening of the address.
  co_await Wait(3.0);

  // Having the app on the device is not enough: the time away must also reach the slot's stay
  // time. For a stay of 50 seconds, 50.0 passes and 49.9 fails. AbsenceRefused can still turn the
  // install down.
  if (Svc().device->IsPackageInstalled(slots[slot].packageId) && appButtonClickCount[slot] > 0 &&
      minimizedSeconds >= static_cast<double>(slots[slot].stayTimeInSec) && !AbsenceRefused(Svc())) {
    appIsSuccessfullyInstalled[slot] = 1;
    store.SetInt(kAppIsSuccessfullyInstalledKeys[slot], 1);
    // The button was locked at the tap and stays locked on this path, so the slot is not counted
    // again by another press.
    numberOfAppSuccessfullyInstalled += 1;
    store.SetInt(kNumberOfAppSuccessfullyInstalledKey, numberOfAppSuccessfullyInstalled);
    o.doneImage->SetActive(true);
  } else {
    Failed_To_Complete_Zavideva_Bonus_Steps_Page->SetActive(true);
    o.button->SetInteractable(true);
    appIsSuccessfullyInstalled[slot] = 0;
    store.SetInt(kAppIsSuccessfullyInstalledKeys[slot], 0);
  }
  Please_Wait_Page->SetActive(false);
  // Done for both results: it ends the pending tap and tells the next start that this one was
  // judged.
  appButtonClickCount[slot] = 0;
  store.SetInt(kAppButtonClickCountKeys[slot], 0);
}

void ZavidevaOffersScript::ClaimZavidevaCoinRewardButton() {
  // A claim that would pay nothing (before the set-up, or with no app listed because the document
  // did not load) would close the offer for good: it is refused like an unfinished one.
  if (numberOfAppSuccessfullyInstalled < numberOfAppRequiredToInstall || zavidevaCoinsRewardValue <= 0) {
    Failed_To_Complete_Zavideva_Bonus_Steps_Page->SetActive(true);
    return;
  }
  // The page and the way in to it disappear before the backend is asked, so that no second claim
  // is started while the grant is pending; a failure brings the way in back.
  Zavideva_Offer_Page->SetActive(false);
  Open_Zavideva_Offers_Page_Button->SetActive(false);
  Offer_Cancel_Page->SetActive(false);
  Please_Wait_Page->SetActive(false);
  Failed_To_Complete_Zavideva_Bonus_Steps_Page->SetActive(false);

  // The counter that closes the offer is raised only once the coins are credited: a failed grant
  // leaves the offer open to claim again instead of closed unpaid. Credited coins raise it even
  // when the player has left the screen by then, or the next visit would pay the offer again.
  const int32_t reward = zavidevaCoinsRewardValue;
  // Taken as a pointer because the outer success callback may run when this component is gone and
  // so must not touch it. Only the guarded part, credited, uses the component; the Services object
  // has to outlive the request.
  Services* services = &Svc();
  auto credited = Guard([this, reward](const ModifyCurrencyResult& r) {
    if (hub_) hub_->ShowCoins(r.balance);
    Svc().device->ShowToast("Successfully Credited " + std::to_string(reward) + " Coins", true);
    if (hub_) hub_->PlayCoinWinSound();
  });
  services->backend->AddCurrency(
      {std::string(currency::Coins), reward},
      [services, credited](const ModifyCurrencyResult& r) {
        credited(r);
        services->backend->AddCurrency({std::string(currency::InstallOffers), 1}, [](const ModifyCurrencyResult&) {},
                                       [services](const BackendError& e) { LogFailure(*services, currency::InstallOffers, e); });
      },
      Guard([this](const BackendError& e) {
        LogFailure(Svc(), currency::Coins, e);
        Open_Zavideva_Offers_Page_Button->SetActive(true);
      }));
}

// Static, so that the counter's failure callback can log without a live component.
void ZavidevaOffersScript::LogFailure(Services& services, std::string_view code, const BackendError& error) {
  services.log->Warning(error.FailureText("AddCurrency " + std::string(code)));
}

void ZavidevaOffersScript::OpenZavidevaOffersPageButton() { Zavideva_Offer_Page->SetActive(true); }
// Takes the cancel page down too, so it does not stay up without the offer page.
void ZavidevaOffersScript::CloseZavidevaOfferPageButton() {
  Zavideva_Offer_Page->SetActive(false);
  Offer_Cancel_Page->SetActive(false);
}
void ZavidevaOffersScript::OpenCancelPageButton() { Offer_Cancel_Page->SetActive(true); }
void ZavidevaOffersScript::HideCancelPageButton() { Offer_Cancel_Page->SetActive(false); }
void ZavidevaOffersScript::OpenZavidevaAppListPageButton() { Go_To_Zavideva_App_List_Page_Button->SetActive(true); }
void ZavidevaOffersScript::CloseZavidevaAppListPageButton() { Go_To_Zavideva_App_List_Page_Button->SetActive(false); }
// This page serves a failed tap and a refused claim alike; hiding it changes no slot and no count.
void ZavidevaOffersScript::HideFailedToCompleteZavidevaBonusStepsButton() {
  Failed_To_Complete_Zavideva_Bonus_Steps_Page->SetActive(false);
}

}  // namespace hilo
