/*
 * Runs the home screen from opening to logout. OnStart hides the overlay pages, asks remote
 * configuration for fresh values, loads the stored player id and policy count, then runs the page
 * checks and the balance request. Operator values overlay the settings, so the checks read them
 * through TextSetting and FlagSetting, and a 200 answer repeats the update check. Balance answers
 * fill the texts and leave userCoins for the rating prompt. Buttons open other screens, toggle
 * pages or hand over to the device.
 */
#include "start/home_scene_script.h"

#include <vector>

#include "platform/credential_store.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "platform/remote_config.h"
#include "runtime/runtime.h"
#include "platform/services.h"
#include "wallet/currency_codes.h"

namespace hilo {

namespace {
// OnStart hides these before its page checks run; hiding them later would close a page that a
// check had just opened.
const char* const kHiddenAtOpening[] = {
    "Rate_This_App_Page", "Incentivize_Rate_This_App_Page", "Failed_To_Get_Incentivize_Rating_Coins_Page",
    "App_Update_Page",    "Policy_Page",                    "Logout_Page",
    "Server_Maintenance_Page"};

}  // namespace

void HomeSceneScript::OnStart() {
  LocalStore& store = *Svc().store;
  // 1. Publish the store package id for the screens that open the app's store page.
  store.SetString("VarnixAppPackageIdKey", TextSetting("VarnixAppPackageId").value_or(""));
  VarnixAppPackageId = store.GetString("VarnixAppPackageIdKey", "");
  // 2.
  for (const char* page : kHiddenAtOpening) Ref(page).SetActive(false);
  // 3. The completion is dropped once the screen is left. Only a 200 answer changes anything:
  // values that came with any other status are not taken.
  if (Svc().remoteConfig)
    Svc().remoteConfig->Refresh(Guard([this](const RemoteConfigResult& r) {
      // The values must be an object before items() walks them as key and value pairs. Overrides
      // go in before RemoteSettingsUpdateCompleted, so the update check it runs already reads the
      // new LatestVersion and AppForceUpdate.
      if (r.serverResponse == 200 && r.updatedFromServer && r.values.is_object()) {
        for (auto& [key, value] : r.values.items()) GetRuntime().SetSettingOverride(key, value);
        if (r.values.contains("VarnixAppPackageId"))
          VarnixAppPackageId = TextSetting("VarnixAppPackageId").value_or("");
      }
      RemoteSettingsUpdateCompleted(r.updatedFromServer, r.settingsChanged, r.serverResponse);
    }));
  // 4.
  storedPlayerId = store.GetString("SavePlayfabId", "");
  // A key that was never written reads as 0, the one count for which ShowPrivacyPolicyPage opens
  // the policy.
  showPolicyPageCount = store.GetInt("PolicyPageCountKey", 0);
  // 5-9.
  ShowPrivacyPolicyPage();
  StartRoutine("ShowRateThisAppPage", ShowRateThisAppPage());
  // Needs storedPlayerId, so it has to stay below the step that loads it.
  GetPlayerCombinedInfo();
  ShowServerMaintenancePage();
  CheckAppUpdate();
}

void HomeSceneScript::PublishHandlers(Handlers& h) {
  h.Add("GoToGameSceneButton", [this] { GoToGameSceneButton(); });
  h.Add("GoToPayoutSceneButton", [this] { GoToPayoutSceneButton(); });
  h.Add("GoToHelpSceneButton", [this] { GoToHelpSceneButton(); });
  h.Add("ContactUsButton", [this] { ContactUsButton(); });
  h.Add("ViewPrivacyPolicyButton", [this] { ViewPrivacyPolicyButton(); });
  h.Add("ViewTermsOfServiceButton", [this] { ViewTermsOfServiceButton(); });
  h.Add("AcceptPolicyPageButton", [this] { AcceptPolicyPageButton(); });
  h.Add("DeclinePolicyPageButton", [this] { DeclinePolicyPageButton(); });
  h.Add("UpdateButton", [this] { UpdateButton(); });
  h.Add("ExitFromGameDueToServerMaintenanceButton", [this] { ExitFromGameDueToServerMaintenanceButton(); });
  h.Add("LogoutButton", [this] { LogoutButton(); });
  h.Add("ProceedUserLogoutButton", [this] { ProceedUserLogoutButton(); });
  h.Add("CancelUserLogoutButton", [this] { CancelUserLogoutButton(); });
  h.Add("OpenRatingsPageStarButton", [this] { OpenRatingsPageStarButton(); });
  h.Add("LaterButton", [this] { LaterButton(); });
  // The opening's steps, which a layout may bind as well.
  h.Add("ShowPrivacyPolicyPage", [this] { ShowPrivacyPolicyPage(); });
  h.Add("ShowServerMaintenancePage", [this] { ShowServerMaintenancePage(); });
  h.Add("CheckAppUpdate", [this] { CheckAppUpdate(); });
  h.Add("RateButton", [this] { RateButton(); });
  h.Add("IncentivizeRatingRateButton", [this] { IncentivizeRatingRateButton(); });
  h.Add("IncentivizeRatingLaterButton", [this] { IncentivizeRatingLaterButton(); });
  h.Add("CloseFailedToGetIncentivizedRatingCoinsImageButtonOK",
        [this] { CloseFailedToGetIncentivizedRatingCoinsImageButtonOK(); });
}

// A missing key and a JSON null both give nullopt, while an empty string comes back as a present,
// empty text. Other types become their JSON text: the number 12 gives "12" and true gives "true".
std::optional<std::string> HomeSceneScript::TextSetting(const std::string& key) const {
  if (!HasSetting(key)) return std::nullopt;
  nlohmann::json v = Setting<nlohmann::json>(key, nullptr);
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// Numbers count as true unless they are 0. Of texts only "true" and "True" do, so "TRUE" and "1"
// sent as strings are false, as is a missing key.
bool HomeSceneScript::FlagSetting(const std::string& key) const {
  nlohmann::json v = Setting<nlohmann::json>(key, false);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return v.get<std::string>() == "true" || v.get<std::string>() == "True";
  return false;
}

void HomeSceneScript::ShowPrivacyPolicyPage() {
  if (showPolicyPageCount == 0) Ref("Policy_Page").SetActive(true);
}

// LatestVersion present but empty signals maintenance. If it is absent, an empty package id
// decides: no LatestVersion with a package id set shows nothing, and neither does "1.2". This
// method never hides the maintenance page.
void HomeSceneScript::ShowServerMaintenancePage() {
  auto latest = TextSetting("LatestVersion");
  if ((latest && latest->empty()) || (!latest && VarnixAppPackageId.empty())) {
    Ref("Server_Maintenance_Page").SetActive(true);
    Ref("App_Update_Page").SetActive(false);
  }
}

// Sets the page both ways, so a later run can also close it. With app version "1.0" and
// LatestVersion "1.1" it opens only if AppForceUpdate is true; a missing LatestVersion counts as
// different but still needs that flag.
void HomeSceneScript::CheckAppUpdate() {
  auto latest = TextSetting("LatestVersion");
  // An exact text comparison: "1.0" and "1.0.0" differ on purpose.
  const bool differs = !latest || *latest != Svc().device->AppVersion();
  Ref("App_Update_Page").SetActive(differs && FlagSetting("AppForceUpdate"));
}

void HomeSceneScript::RemoteSettingsUpdateCompleted(bool /*updatedFromServer*/, bool /*settingsChanged*/,
                                                    int serverResponse) {
  if (serverResponse == 200) CheckAppUpdate();
}

void HomeSceneScript::GetPlayerCombinedInfo() {
  Svc().backend->SetTitleId(Setting<std::string>("titleId", ""));
  GetCombinedInfoRequest request;
  request.playerId = storedPlayerId;
  request.getUserVirtualCurrency = true;
  request.getPlayerProfile = true;
  request.getUserAccountInfo = true;
  Svc().backend->GetCombinedInfo(
      request, Guard([this](const CombinedInfoResult& r) { OnGetPlayerCombinedInfoRequestSuccess(r); }),
      Guard([this](const BackendError& e) { OnGetPlayerCombinedInfoRequestFailure(e); }));
}

// Coins are kept in userCoins because ShowRateThisAppPage compares them with its threshold; the
// other balances are only displayed. A failed request leaves the texts and userCoins as they were.
void HomeSceneScript::OnGetPlayerCombinedInfoRequestSuccess(const CombinedInfoResult& result) {
  Svc().log->Info("Get Player Combined Info Request Success");
  Ref("nameTextValue").SetText(result.profilePlayerId);
  userCoins = BalanceOf(result.balances, currency::Coins);
  Ref("coinsTextValue").SetText(std::to_string(userCoins));
  Ref("staminasTextValue").SetText(std::to_string(BalanceOf(result.balances, currency::Stamina)));
  Ref("clickyPointsTextValue").SetText(std::to_string(BalanceOf(result.balances, currency::ClickyPoints)));
}

void HomeSceneScript::OnGetPlayerCombinedInfoRequestFailure(const BackendError& error) {
  Svc().log->Warning("Get Player Combined Info Request Failed");
  Svc().log->Warning(error.Name());
}


void HomeSceneScript::GoToGameSceneButton() { GetRuntime().OpenScreen("GameScene"); }
void HomeSceneScript::GoToPayoutSceneButton() { GetRuntime().OpenScreen("PayoutScene"); }
void HomeSceneScript::GoToHelpSceneButton() { GetRuntime().OpenScreen("HelpScene"); }

void HomeSceneScript::ContactUsButton() {
  Device& device = *Svc().device;
  const std::string subject = "Need Support, " + device.ProductName() + "  Ver. " + device.AppVersion();
  const std::vector<std::string> lines = {"User ID: " + storedPlayerId,
                                          "",
                                          "Please don't delete the important info above! ^^^",
                                          "",
                                          "My problem / suggestion is: ",
                                          "Write Here"};
  std::string body;
  // The break goes in front of every line but the first, so six lines get five breaks and the body
  // does not end with one.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) body += device.LineBreak();
    body += lines[i];
  }
  device.ComposeEmail(TextSetting("AppFeedbackEmail").value_or(""), subject, body);
}

// An operator link that is absent or empty falls back to the default key, so clearing the remote
// value restores the built-in link.
void HomeSceneScript::OpenLink(const std::string& key, const std::string& defaultKey) {
  std::string link = TextSetting(key).value_or("");
  if (link.empty()) link = Setting<std::string>(defaultKey, "");
  Svc().device->OpenUrl(link);
}

void HomeSceneScript::ViewPrivacyPolicyButton() { OpenLink("AppPrivacyPolicyLink", "DefaultPrivacyPolicyLink"); }
void HomeSceneScript::ViewTermsOfServiceButton() { OpenLink("AppTermsOfServiceLink", "DefaultTermsOfServiceLink"); }

// Saving the raised count, 0 to 1 on first acceptance, keeps the policy closed at later openings.
// Declining quits without writing, so the page returns next time.
void HomeSceneScript::AcceptPolicyPageButton() {
  Ref("Policy_Page").SetActive(false);
  ++showPolicyPageCount;
  Svc().store->SetInt("PolicyPageCountKey", showPolicyPageCount);
}

void HomeSceneScript::DeclinePolicyPageButton() { Svc().device->Quit(); }

void HomeSceneScript::UpdateButton() {
  // Without an operator-supplied package id the app's own store page opens.
  Svc().device->OpenStorePage(VarnixAppPackageId.empty() ? Svc().device->AppPackageId() : VarnixAppPackageId);
}

void HomeSceneScript::ExitFromGameDueToServerMaintenanceButton() { Svc().device->Quit(); }

void HomeSceneScript::LogoutButton() { Ref("Logout_Page").SetActive(true); }
void HomeSceneScript::CancelUserLogoutButton() { Ref("Logout_Page").SetActive(false); }

// The stored sign-in must be emptied before the screen changes, because the authentication screen
// starts by signing in with stored credentials. The password is in the credential store, the other
// two in the local store. The policy count stays, so acceptance outlives a logout.
void HomeSceneScript::ProceedUserLogoutButton() {
  Svc().store->SetString("SaveUserEmail", "");
  Svc().credentials->Set("SaveUserPassword", "");
  Svc().store->SetString("SavePlayfabId", "");
  GetRuntime().OpenScreen("AuthenticationScene");
}

void HomeSceneScript::OpenRatingsPageStarButton() { Ref("Rate_This_App_Page").SetActive(true); }

// Putting the rating off takes ten points, which delays the next prompt: from 30 the count falls
// to 20, the next visit makes it 21, and 30 comes round again after ten visits.
void HomeSceneScript::LaterButton() {
  Ref("Rate_This_App_Page").SetActive(false);
  DecrementTenRatingsPointsVirtualCurrency();
}

}  // namespace hilo
