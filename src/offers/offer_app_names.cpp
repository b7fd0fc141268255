/*
 * Keeps four name texts in step with the offer controller's slots by comparing them on every
 * update and writing only differences.
 */
#include "offers/offer_app_names.h"

#include <string>

#include "offers/zavideva_offers_script.h"
#include "runtime/object.h"
#include "runtime/runtime.h"

namespace hilo {

void OfferAppNames::OnCreated() {
  offers_ = GetRuntime().Find<ZavidevaOffersScript>();
  for (int i = 0; i < 4; ++i) texts_[i] = &Ref("AppNameOfSlot" + std::to_string(i + 1) + "Text");
}

void OfferAppNames::OnUpdate() {
  // Retries the lookup until the controller is found, so creation order does not matter.
  if (!offers_) offers_ = GetRuntime().Find<ZavidevaOffersScript>();
  if (!offers_) return;
  for (size_t i = 0; i < texts_.size(); ++i) {
    const bool listed = offers_->loaded[i] && !offers_->slots[i].promotionalUrl.empty();
    // A slot that is not loaded or has no address yields "", which wipes a name shown earlier.
    const std::string& name = listed ? offers_->slots[i].appName : std::string();
    if (texts_[i]->Text() != name) texts_[i]->SetText(name);
  }
}

}  // namespace hilo
