#pragma once
// The backend as the game uses it, with the backend's time answers shown to the cheat guard
// before the feature that asked reads them: the guard judges the phone's clock rate from the
// answers the game gets anyway, and asks for none of its own while the player plays.
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "wallet/backend.h"

namespace hilo {

class TimeWatchingBackend final : public Backend {
 public:
  explicit TimeWatchingBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}

  // Hears every successful GetServerTime answer, on the main loop; empty: nobody listens.
  void SetListener(std::function<void(WallTime)> listener) { *listener_ = std::move(listener); }

  void SetTitleId(const std::string& titleId) override { inner_->SetTitleId(titleId); }
  void LoginWithDeviceId(const LoginWithDeviceIdRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    inner_->LoginWithDeviceId(r, std::move(ok), std::move(fail));
  }
  void LoginWithEmail(const LoginWithEmailRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    inner_->LoginWithEmail(r, std::move(ok), std::move(fail));
  }
  void RegisterAccount(const RegisterAccountRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) override {
    inner_->RegisterAccount(r, std::move(ok), std::move(fail));
  }
  void AddCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) override {
    inner_->AddCurrency(r, std::move(ok), std::move(fail));
  }
  void SubtractCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) override {
    inner_->SubtractCurrency(r, std::move(ok), std::move(fail));
  }
  void GetInventory(OnSuccess<InventoryResult> ok, OnFailure fail) override { inner_->GetInventory(std::move(ok), std::move(fail)); }
  void GetCombinedInfo(const GetCombinedInfoRequest& r, OnSuccess<CombinedInfoResult> ok, OnFailure fail) override {
    inner_->GetCombinedInfo(r, std::move(ok), std::move(fail));
  }
  void GetServerTime(OnSuccess<ServerTimeResult> ok, OnFailure fail) override {
    inner_->GetServerTime(
        [listener = listener_, ok = std::move(ok)](const ServerTimeResult& r) {
          if (*listener) (*listener)(r.utc);
          if (ok) ok(r);
        },
        std::move(fail));
  }
  void PurchaseCatalogItem(const PurchaseCatalogItemRequest& r, OnSuccess<PurchaseResult> ok, OnFailure fail) override {
    inner_->PurchaseCatalogItem(r, std::move(ok), std::move(fail));
  }
  void ReportTamper(const ReportTamperRequest& r, OnSuccess<ReportTamperResult> ok, OnFailure fail) override {
    inner_->ReportTamper(r, std::move(ok), std::move(fail));
  }
  std::pair<std::string, std::string> SessionHeader() const override { return inner_->SessionHeader(); }

 private:
  std::unique_ptr<Backend> inner_;
  std::shared_ptr<std::function<void(WallTime)>> listener_ = std::make_shared<std::function<void(WallTime)>>();
};

}  // namespace hilo
