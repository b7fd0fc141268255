#pragma once
// The title document (config/title.json) as far as the backend contract goes: the title's id,
// its currencies with their starting balances and its catalog. hilo-server reads the rest of the
// file (limits, payouts) beside it; the backend double and the game's offline catalog read only
// this. One reader, so that what the double accepts is what the server accepts.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/currency_codes.h"

namespace hilo::title {

struct Currency {
  std::string code;
  int32_t startingBalance = 0;
};

// One accepted price of an item and the price lists that name it ("PayPal", "Paytm", or both
// joined by "+" when two lists agree on the same price).
struct Price {
  int32_t price = 0;
  std::string priceList;
};

struct Item {
  std::string itemId;
  std::string currencyCode{currency::Coins};
  std::vector<Price> prices;
  const Price* FindPrice(int32_t price) const;
};

struct Document {
  std::string titleId;
  std::vector<Currency> currencies;
  std::map<std::string, Item> catalog;  // by item id

  const Currency* FindCurrency(const std::string& code) const;
  const Item* FindItem(const std::string& itemId) const;
};

// Throws std::runtime_error naming what is wrong: a missing or mistyped field, a number outside
// 32 bits, a currency or item listed twice, an item without a price, no title id, no currency.
Document Read(const nlohmann::json& doc);

}  // namespace hilo::title
