#pragma once
// A signed-in player on the payout screen, in double mode, with the title's payout catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "payouts/payment_form_members.h"
#include "payouts/receive_payment_details_script.h"
#include "runtime/object.h"
#include "runtime/screen.h"
#include "server/hilo_server.h"
#include "support/harness.h"

namespace hilo::test {

class PayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }

  void Make() {
    h_ = std::make_unique<Harness>();
    std::ifstream title(std::filesystem::path(server::DefaultConfigDir()) / "title.json");
    H().Backend().LoadTitle(nlohmann::json::parse(title));
    H().Backend().SetExpectedTitleId("");
  }

  Harness& H() { return *h_; }

  // Launches, signs in (a new device account) and opens the payout screen with `coins` and the
  // stored tier (0: none stored).
  void OpenPayouts(int32_t coins, int32_t tier = 1) {
    H().Store().SetInt("PolicyPageCountKey", 1);
    if (tier) {
      H().Store().SetInt("UserCountryTierKey", tier);
    } else {
      // Keep the home screen's tier finder from deciding one.
      H().Device().SetNetworkCountryIso("");
      H().Http().SetResponse(H().Host().Svc().config["geolocationUrl"].get<std::string>(), ScriptedHttpClient::Unreachable());
    }
    H().Backend().SetStartingBalance("CO", coins);
    H().Host().Launch();
    ASSERT_TRUE(H().ReachScreen("HomeScene"));
    H().Frames(2);
    H().Press("GoToPayoutSceneButton");
    H().Frames(3);  // balance reads and the country lookup
    ASSERT_EQ(H().Screen(), "PayoutScene");
  }

  std::string PlayerId() { return H().Store().GetString("SavePlayfabId"); }

  ReceivePaymentDetailsScript& Form(const PaymentFormMember& m) {
    auto* f = H().Rt().Find<ReceivePaymentDetailsScript>(m.className);
    EXPECT_NE(f, nullptr) << m.className;
    return *f;
  }
  // The form's own object named after one of its fields.
  Object& FormObject(const PaymentFormMember& m, const std::string& field) {
    return H().Obj(std::string(m.objectPrefix) + "_" + field);
  }
  // Types into one of the form's fields as a player does (its check runs), then one frame.
  void Type(const PaymentFormMember& m, const std::string& field, const std::string& text) {
    H().Rt().Edit(std::string(m.objectPrefix) + "_" + field, text);
    H().Frames(1);
  }
  // Shows the form's page directly (the amount buttons are tested on their own).
  void ShowForm(const PaymentFormMember& m) {
    H().Obj(m.pageField).SetActive(true);
    H().Frames(1);
  }
  // Valid details for the member's method.
  void Fill(const PaymentFormMember& m, const std::string& name = "Jane Doe",
            const std::string& account = "") {
    std::string a = account.empty() ? (m.method == PayoutMethod::PayPal ? "Jane.Doe@Example.com" : "9876543210") : account;
    Type(m, "fullNameInputField", name);
    Type(m, m.accountInput, a);
    Type(m, m.conformInput, a);
  }
  bool SubmitOpen(const PaymentFormMember& m) { return FormObject(m, "SubmitButton").Interactable(); }
  void Submit(const PaymentFormMember& m) { H().Press(std::string(m.objectPrefix) + "_SubmitButton"); }

  std::vector<ScriptedHttpClient::Request> Posts() {
    std::vector<ScriptedHttpClient::Request> out;
    for (auto& r : H().Http().Requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }

  static const PaymentFormMember& Member(const std::string& className) { return *FindPaymentFormMember(className); }

 private:
  std::unique_ptr<Harness> h_;
};

}  // namespace hilo::test
