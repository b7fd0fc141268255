#include "server/catalog.h"

#include "server/ledger.h"
#include "server/wallet_ops.h"

namespace hilo::server {

Purchase CatalogOps::PurchaseCatalogItem(const std::string& playerId, const PurchaseCatalogItemRequest& r) {
  const auto& config = context_.config;
  const CatalogItem* item = config.FindItem(r.itemId);
  if (!item) throw ApiError{ErrorCode::ItemNotFound, "no such catalog item"};
  if (r.currencyCode != item->currencyCode)
    throw ApiError{ErrorCode::WrongVirtualCurrency, "item is sold for another currency"};
  const CatalogPrice* listed = item->FindPrice(r.price);
  if (!listed) throw ApiError{ErrorCode::WrongPrice, "price differs from the catalog"};

  Purchase out{PurchaseResult{r.itemId, r.price}, listed->priceList, 0};
  int64_t now = context_.NowMs();
  ThrowIf(context_.storage.ForPlayer(playerId).Write([&](Db& db) -> WorkResult {
    auto current = ledger::Balance(db, playerId, r.currencyCode);
    if (!current) {
      CreateMissingBalances(db, config, playerId, now);
      current = ledger::Balance(db, playerId, r.currencyCode);
    }
    if (!current || *current < r.price) return ApiError{ErrorCode::InsufficientFunds, "balance below the price"};
    int64_t next = *current - r.price;
    ledger::SetBalance(db, playerId, r.currencyCode, next);
    ledger::AppendEntry(db, playerId, r.currencyCode, -static_cast<int64_t>(r.price), next, "PurchaseCatalogItem", now);
    ledger::AddPurchase(db, playerId, r.itemId, r.price, out.priceList, r.currencyCode, now);
    out.balance = next;
    return std::nullopt;
  }));
  return out;
}

}  // namespace hilo::server
