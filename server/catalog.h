#pragma once
// Catalog purchases: the price is taken from the item's currency in one transaction with its
// ledger entry and the purchase record.
#include <cstdint>
#include <string>

#include "server/context.h"
#include "wallet/backend.h"

namespace hilo::server {

struct Purchase {
  PurchaseResult result;
  std::string priceList;  // the price lists that name the price paid
  int64_t balance = 0;    // the currency's balance after the purchase
};

class CatalogOps {
 public:
  explicit CatalogOps(const ServiceContext& context) : context_(context) {}
  Purchase PurchaseCatalogItem(const std::string& playerId, const PurchaseCatalogItemRequest& r);

 private:
  const ServiceContext& context_;
};

}  // namespace hilo::server
