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
  // Answers through `done` with the item and price, the price lists that name the price and the
  // balance left, or the refusal, once the change is committed; a request refused before any
  // change is thrown (ApiError), and `done` is then left as it was. With a key, a retry gets the
  // first answer.
  void PurchaseCatalogItem(const std::string& playerId, const PurchaseCatalogItemRequest& r,
                           const IdempotencyKey* key, ReplyTo& done);

 private:
  const ServiceContext& context_;
};

}  // namespace hilo::server
