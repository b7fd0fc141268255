/*
 * Turns the parsed title configuration into a checked Document and looks up entries in it. Read
 * fills a local Document and returns it only after the last check, so a caller gets a whole one or
 * an exception. The Find methods return null for no match; otherwise the pointer leads into the
 * document's own containers and lasts only as long as the entry there.
 */
#include "wallet/title_document.h"

#include <limits>
#include <set>
#include <stdexcept>

namespace hilo::title {

using nlohmann::json;

const Price* Item::FindPrice(int32_t price) const {
  for (const auto& p : prices)
    if (p.price == price) return &p;
  return nullptr;
}

const Currency* Document::FindCurrency(const std::string& code) const {
  for (const auto& c : currencies)
    if (c.code == code) return &c;
  return nullptr;
}

const Item* Document::FindItem(const std::string& itemId) const {
  auto it = catalog.find(itemId);
  return it == catalog.end() ? nullptr : &it->second;
}

namespace {

// A whole number written as 5.0 is refused too, since JSON holds it as a floating-point value. The
// second argument names the field in the error text.
int32_t ToInt32(const json& v, const std::string& what) {
  if (!v.is_number_integer()) throw std::runtime_error(what + " must be an integer");
  auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    throw std::runtime_error(what + " is outside 32 bits");
  return static_cast<int32_t>(n);
}

}  // namespace

Document Read(const json& doc) {
  if (!doc.is_object()) throw std::runtime_error("title config is not a JSON object");
  Document title;
  try {
    title.titleId = doc.at("titleId").get<std::string>();
    if (title.titleId.empty()) throw std::runtime_error("titleId is empty");
    std::set<std::string> seen;
    for (const auto& c : doc.at("currencies")) {
      Currency cc;
      cc.code = c.at("code").get<std::string>();
      cc.startingBalance = ToInt32(c.value("startingBalance", json(0)), "startingBalance of " + cc.code);
      if (!seen.insert(cc.code).second) throw std::runtime_error("currency " + cc.code + " listed twice");
      title.currencies.push_back(cc);
    }
    if (doc.contains("catalog")) {
      for (const auto& i : doc.at("catalog")) {
        Item item;
        item.itemId = i.at("itemId").get<std::string>();
        item.currencyCode = i.value("currencyCode", std::string(currency::Coins));
        // Prices that two price lists share collapse into one entry naming both lists.
        for (const auto& p : i.at("prices")) {
          int32_t price = ToInt32(p.at("price"), "price of " + item.itemId);
          std::string list = p.value("priceList", std::string());
          bool merged = false;
          for (auto& existing : item.prices) {
            if (existing.price == price) {
              // With 100 listed first under "PayPal" and then under "Paytm", the one entry for 100
              // ends as "PayPal+Paytm". A list already named is not added again, and an empty list
              // name adds nothing, not even a "+".
              if (!list.empty() && existing.priceList.find(list) == std::string::npos)
                existing.priceList += (existing.priceList.empty() ? "" : "+") + list;
              merged = true;
            }
          }
          if (!merged) item.prices.push_back({price, list});
        }
        if (item.prices.empty()) throw std::runtime_error("item " + item.itemId + " has no price");
        // emplace leaves an existing entry alone and reports false, which is how a repeated item
        // id is noticed.
        if (!title.catalog.emplace(item.itemId, item).second)
          throw std::runtime_error("item " + item.itemId + " listed twice");
      }
    }
  } catch (const json::exception& e) {
    // Only the JSON library's own exceptions are reworded here. The runtime_errors thrown above
    // are not json::exception, so they pass through with their text unchanged.
    throw std::runtime_error(std::string("title config: ") + e.what());
  }
  if (title.currencies.empty()) throw std::runtime_error("title config lists no currency");
  return title;
}

}  // namespace hilo::title
