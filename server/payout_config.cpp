/*
 * Turns the "payouts" and "currencies" parts of the title document into typed settings. An absent
 * section is no error and leaves the defaults or an empty map, while a bad payout entry throws. A
 * payout method is filled in and checked completely before it joins the list, and Find serves the
 * duplicate check during parsing as well as later lookups.
 */
#include "server/payout_config.h"

#include <stdexcept>

namespace hilo::server {

using nlohmann::json;

// The pointer refers into `methods`, so it holds only while this config lives and the list is
// unchanged.
const PayoutMethodConfig* PayoutConfig::Find(const std::string& method) const {
  for (const auto& m : methods)
    if (m.method == method) return &m;
  return nullptr;
}

PayoutConfig ParsePayoutConfig(const json& doc) {
  PayoutConfig cfg;
  auto it = doc.find("payouts");
  if (it == doc.end()) return cfg;
  const json& p = *it;
  try {
    for (const json& m : p.at("methods")) {
      PayoutMethodConfig mc;
      mc.method = m.at("method").get<std::string>();
      mc.path = m.at("path").get<std::string>();
      if (mc.path.empty() || mc.path[0] != '/') throw std::runtime_error("payout path of " + mc.method + " must start with /");
      const std::string kind = m.value("accountKind", std::string("email"));
      if (kind == "email")
        mc.accountKind = AccountKind::Email;
      else if (kind == "phone")
        mc.accountKind = AccountKind::Phone;
      else
        throw std::runtime_error("accountKind of " + mc.method + " must be email or phone");
      const json& f = m.at("fields");
      mc.fullNameField = f.at("fullName").get<std::string>();
      mc.amountField = f.at("amount").get<std::string>();
      mc.playerIdField = f.at("playerId").get<std::string>();
      // Optional names stay empty, and the receiver's Field treats an empty name as a field that
      // is not there.
      mc.countryField = f.value("country", std::string());
      mc.payoutDateField = f.value("payoutDate", std::string());
      mc.gameNameField = f.value("gameName", std::string());
      mc.accountFields = f.at("account").get<std::vector<std::string>>();
      if (mc.accountFields.empty()) throw std::runtime_error("no account field for " + mc.method);
      // The keys are matched as text against the posted amount, so "5" and "5.00" would be two
      // different entries.
      if (m.contains("items"))
        for (auto& [amount, ids] : m.at("items").items()) mc.items[amount] = ids.get<std::vector<std::string>>();
      if (cfg.Find(mc.method)) throw std::runtime_error("payout method " + mc.method + " listed twice");
      cfg.methods.push_back(std::move(mc));
    }
    if (p.contains("review")) {
      cfg.review.maxCoinsEarnedPerHour = p.at("review").value("maxCoinsEarnedPerHour", cfg.review.maxCoinsEarnedPerHour);
    }
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("payouts: ") + e.what());
  }
  return cfg;
}

std::map<std::string, CurrencyLimit> ParseCurrencyLimits(const json& doc) {
  std::map<std::string, CurrencyLimit> out;
  auto it = doc.find("currencies");
  if (it == doc.end() || !it->is_array()) return out;
  for (const json& c : *it) {
    if (!c.is_object() || !c.contains("code")) continue;
    CurrencyLimit l;
    // An absent key means no limit. 0, 1.5 and 2147483648 are all refused, so the cast to int32_t
    // cannot lose anything.
    auto positive = [&](const char* key) -> std::optional<int32_t> {
      if (!c.contains(key)) return std::nullopt;
      const json& v = c.at(key);
      if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 2147483647)
        throw std::runtime_error(std::string(key) + " of " + c.at("code").get<std::string>() + " must be a positive integer");
      return static_cast<int32_t>(v.get<int64_t>());
    };
    l.maxAdd = positive("maxAdd");
    l.maxAddsPerMinute = positive("maxAddsPerMinute");
    // A currency with neither limit gets no entry.
    if (l.maxAdd || l.maxAddsPerMinute) out[c.at("code").get<std::string>()] = l;
  }
  return out;
}

}  // namespace hilo::server
