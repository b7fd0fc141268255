#pragma once
// Catalog purchases: the price is taken from the item's currency in one transaction with its
// ledger entry and the purchase record.
#include <cstdint>
#include <string>

#include "server/context.h"
#include "wallet/backend.h"

namespace hilo::server {

class CatalogOps {
 public:
  explicit CatalogOps(const ServiceContext& context) : context_(context) {}
  // The answer: the item and price, with the price lists that name the price and the balance
  // left; or the refusal. With a key, a retry gets the first answer.
  ApiReply PurchaseCatalogItem(const std::string& playerId, const PurchaseCatalogItemRequest& r,
                               const IdempotencyKey* key);

 private:
  const ServiceContext& context_;
};

}  // namespace hilo::server
