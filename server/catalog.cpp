/*
 * Sells a catalog item in two stages. The request is checked against the catalog first, and a
 * mismatch is thrown while `done` is untouched; the balance is checked and changed later, inside
 * the keyed write, whose reply goes out through `done`.
 */
#include "server/catalog.h"

#include "server/ledger.h"
#include "server/wallet_ops.h"

namespace hilo::server {

void CatalogOps::PurchaseCatalogItem(const std::string& playerId, const PurchaseCatalogItemRequest& r,
                                     const IdempotencyKey* key, ReplyTo& done) {
  const auto& config = context_.config;
  const CatalogItem* item = config.FindItem(r.itemId);
  if (!item) throw ApiError{ErrorCode::ItemNotFound, "no such catalog item"};
  if (r.currencyCode != item->currencyCode)
    throw ApiError{ErrorCode::WrongVirtualCurrency, "item is sold for another currency"};
  const CatalogPrice* listed = item->FindPrice(r.price);
  if (!listed) throw ApiError{ErrorCode::WrongPrice, "price differs from the catalog"};

  // Read once, so the ledger entry and the purchase record carry the same time.
  int64_t now = context_.NowMs();
  // The deduction, its ledger entry and the purchase record: one transaction in the player's shard.
  // The change runs after this returns: it keeps copies of what it reads (the title outlives it).
  KeyedWriteThen(context_, context_.storage.ForPlayer(playerId), playerId, key,
                 [&config, playerId, r, listed, now](Db& db) -> ApiReply {
    auto current = ledger::Balance(db, playerId, r.currencyCode);
    // A player may lack a balance in this currency, so missing ones are created and the balance is
    // read again.
    if (!current) {
      CreateMissingBalances(db, config, playerId, now);
      current = ledger::Balance(db, playerId, r.currencyCode);
    }
    // A balance equal to the price is enough and leaves 0.
    if (!current || *current < r.price) return ErrorReply(ApiError{ErrorCode::InsufficientFunds, "balance below the price"});
    int64_t next = *current - r.price;
    ledger::SetBalance(db, playerId, r.currencyCode, next);
    // With a balance of 100 and a price of 30, the entry records -30 and 70. The price is widened
    // before it is negated.
    ledger::AppendEntry(db, playerId, r.currencyCode, -static_cast<int64_t>(r.price), next, "PurchaseCatalogItem", now);
    ledger::AddPurchase(db, playerId, r.itemId, r.price, listed->priceList, r.currencyCode, now);
    return ApiReply{200, wire::Encode(PurchaseResult{r.itemId, r.price, listed->priceList, static_cast<int32_t>(next)})};
  }, std::move(done));
}

}  // namespace hilo::server
