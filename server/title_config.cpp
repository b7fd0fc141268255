#include "server/title_config.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace hilo::server {

using nlohmann::json;

const CatalogPrice* CatalogItem::FindPrice(int32_t price) const {
  for (const auto& p : prices)
    if (p.price == price) return &p;
  return nullptr;
}

const CurrencyConfig* TitleConfig::FindCurrency(const std::string& code) const {
  for (const auto& c : currencies)
    if (c.code == code) return &c;
  return nullptr;
}

const CatalogItem* TitleConfig::FindItem(const std::string& itemId) const {
  auto it = catalog.find(itemId);
  return it == catalog.end() ? nullptr : &it->second;
}

namespace {

int32_t ToInt32(const json& v, const std::string& what) {
  if (!v.is_number_integer()) throw std::runtime_error(what + " must be an integer");
  auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    throw std::runtime_error(what + " is outside 32 bits");
  return static_cast<int32_t>(n);
}

}  // namespace

TitleConfig ParseTitleConfig(const std::string& jsonText) {
  json doc = json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("title config is not a JSON object");
  TitleConfig cfg;
  try {
    cfg.titleId = doc.at("titleId").get<std::string>();
    if (cfg.titleId.empty()) throw std::runtime_error("titleId is empty");
    std::set<std::string> seen;
    for (const auto& c : doc.at("currencies")) {
      CurrencyConfig cc;
      cc.code = c.at("code").get<std::string>();
      cc.startingBalance = ToInt32(c.value("startingBalance", json(0)), "startingBalance of " + cc.code);
      if (!seen.insert(cc.code).second) throw std::runtime_error("currency " + cc.code + " listed twice");
      cfg.currencies.push_back(cc);
    }
    if (doc.contains("catalog")) {
      for (const auto& i : doc.at("catalog")) {
        CatalogItem item;
        item.itemId = i.at("itemId").get<std::string>();
        item.currencyCode = i.value("currencyCode", std::string("CO"));
        // Prices that two price lists share collapse into one entry naming both lists.
        for (const auto& p : i.at("prices")) {
          int32_t price = ToInt32(p.at("price"), "price of " + item.itemId);
          std::string list = p.value("priceList", std::string());
          bool merged = false;
          for (auto& existing : item.prices) {
            if (existing.price == price) {
              if (!list.empty() && existing.priceList.find(list) == std::string::npos)
                existing.priceList += (existing.priceList.empty() ? "" : "+") + list;
              merged = true;
            }
          }
          if (!merged) item.prices.push_back({price, list});
        }
        if (item.prices.empty()) throw std::runtime_error("item " + item.itemId + " has no price");
        if (!cfg.catalog.emplace(item.itemId, item).second)
          throw std::runtime_error("item " + item.itemId + " listed twice");
      }
    }
    if (doc.contains("limits")) {
      const auto& l = doc.at("limits");
      cfg.limits.allowNegativeBalances = l.value("allowNegativeBalances", cfg.limits.allowNegativeBalances);
      cfg.limits.maxBodyBytes = l.value("maxBodyBytes", cfg.limits.maxBodyBytes);
      cfg.limits.maxStringLength = l.value("maxStringLength", cfg.limits.maxStringLength);
      cfg.limits.minPasswordLength = l.value("minPasswordLength", cfg.limits.minPasswordLength);
      cfg.limits.maxPasswordLength = l.value("maxPasswordLength", cfg.limits.maxPasswordLength);
      cfg.limits.sessionHours = l.value("sessionHours", cfg.limits.sessionHours);
      if (cfg.limits.sessionHours <= 0) throw std::runtime_error("sessionHours must be positive");
      cfg.limits.maxSessionsPerPlayer = l.value("maxSessionsPerPlayer", cfg.limits.maxSessionsPerPlayer);
      if (cfg.limits.maxSessionsPerPlayer == 0) throw std::runtime_error("maxSessionsPerPlayer must be positive");
      cfg.limits.idempotencyHours = l.value("idempotencyHours", cfg.limits.idempotencyHours);
      if (cfg.limits.idempotencyHours < 24) throw std::runtime_error("idempotencyHours must be at least 24");
      cfg.limits.signInBurstPerAddress = l.value("signInBurstPerAddress", cfg.limits.signInBurstPerAddress);
      cfg.limits.signInsPerSecondPerAddress = l.value("signInsPerSecondPerAddress", cfg.limits.signInsPerSecondPerAddress);
      cfg.limits.failedSignInBurstPerAccount =
          l.value("failedSignInBurstPerAccount", cfg.limits.failedSignInBurstPerAccount);
      cfg.limits.secondsPerFailedSignInPerAccount =
          l.value("secondsPerFailedSignInPerAccount", cfg.limits.secondsPerFailedSignInPerAccount);
      cfg.limits.failedSignInBurstPerAddress =
          l.value("failedSignInBurstPerAddress", cfg.limits.failedSignInBurstPerAddress);
      cfg.limits.secondsPerFailedSignInPerAddress =
          l.value("secondsPerFailedSignInPerAddress", cfg.limits.secondsPerFailedSignInPerAddress);
    }
    if (doc.contains("passwordHashing")) {
      const auto& h = doc.at("passwordHashing");
      cfg.passwordHashing.opsLimit = h.value("opsLimit", cfg.passwordHashing.opsLimit);
      cfg.passwordHashing.memLimitBytes = h.value("memLimitBytes", cfg.passwordHashing.memLimitBytes);
      cfg.passwordHashing.maxConcurrent = h.value("maxConcurrent", cfg.passwordHashing.maxConcurrent);
      if (cfg.passwordHashing.maxConcurrent == 0) cfg.passwordHashing.maxConcurrent = 1;
      cfg.passwordHashing.maxQueued = h.value("maxQueued", cfg.passwordHashing.maxQueued);
      cfg.passwordHashing.maxQueuedPerAddress = h.value("maxQueuedPerAddress", cfg.passwordHashing.maxQueuedPerAddress);
      if (cfg.passwordHashing.maxQueuedPerAddress == 0) cfg.passwordHashing.maxQueuedPerAddress = 1;
      cfg.passwordHashing.maxConcurrentPerAddress =
          h.value("maxConcurrentPerAddress", cfg.passwordHashing.maxConcurrentPerAddress);
    }
    cfg.payouts = ParsePayoutConfig(doc);
    cfg.currencyLimits = ParseCurrencyLimits(doc);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("title config: ") + e.what());
  }
  if (cfg.currencies.empty()) throw std::runtime_error("title config lists no currency");
  return cfg;
}

TitleConfig LoadTitleConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read title config " + path);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return ParseTitleConfig(text.str());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace hilo::server
