#include "server/payouts.h"

#include <map>
#include <memory>

#include "server/db.h"
#include "server/store.h"

namespace hilo::server {

std::string PayoutItemPrefix(const std::string& method, const std::string& amount) {
  static const std::map<std::pair<std::string, std::string>, std::string> items = {
      {{"PayPal", "1"}, "1 USD"},  {{"PayPal", "3"}, "3 USD"},   {{"PayPal", "5"}, "5 USD"},
      {{"PayPal", "10"}, "10 USD"}, {{"Paytm", "50"}, "1 USD"},  {{"Paytm", "150"}, "3 USD"},
      {{"Paytm", "250"}, "5 USD"},
  };
  auto it = items.find({method, amount});
  return it == items.end() ? std::string() : it->second;
}

namespace {

struct PurchaseRow {
  int64_t id, timeMs;
  std::string playerId, itemId, priceList;
  bool used = false;
};

bool ItemMatches(const std::string& itemId, const std::string& prefix) {
  for (int tier = 1; tier <= 4; ++tier)
    if (itemId == prefix + " For Tier " + std::to_string(tier) + " Countries") return true;
  return false;
}

bool ListNames(const std::string& priceList, const std::string& method) {
  size_t start = 0;
  for (;;) {
    size_t plus = priceList.find('+', start);
    if (priceList.substr(start, plus == std::string::npos ? std::string::npos : plus - start) == method) return true;
    if (plus == std::string::npos) return false;
    start = plus + 1;
  }
}

}  // namespace

std::vector<PayoutListing> ListPayouts(const std::string& dataDir) {
  Db accounts(AccountsDatabasePath(dataDir), true);
  const size_t shardCount = RecordedShardCount(dataDir);
  std::map<size_t, std::unique_ptr<Db>> shards;  // opened when a payout names one of their players
  std::map<std::string, std::vector<PurchaseRow>> purchasesOf;
  auto purchases = [&](const std::string& playerId) -> std::vector<PurchaseRow>& {
    auto found = purchasesOf.find(playerId);
    if (found != purchasesOf.end()) return found->second;
    auto& rows = purchasesOf[playerId];
    size_t shard = Storage::ShardOf(playerId, shardCount);
    auto& db = shards[shard];
    if (!db) db = std::make_unique<Db>(ShardDatabasePath(dataDir, shard), true);
    auto s = db->Prepare(
        "SELECT purchase_id, time_ms, player_id, item_id, price_list FROM purchases WHERE player_id = ?1 "
        "ORDER BY purchase_id");
    s->Bind(1, playerId);
    while (s->Step()) rows.push_back({s->Int(0), s->Int(1), s->Text(2), s->Text(3), s->Text(4)});
    return rows;
  };
  std::vector<PayoutListing> out;
  auto s = accounts.Prepare(
      "SELECT payout_id, time_ms, method, amount, player_id, full_name, account, country, payout_date, game_name "
      "FROM payouts ORDER BY payout_id");
  while (s->Step()) {
    PayoutListing p;
    p.payoutId = s->Int(0);
    p.timeMs = s->Int(1);
    p.method = s->Text(2);
    p.amount = s->Text(3);
    p.playerId = s->Text(4);
    p.fullName = s->Text(5);
    p.account = s->Text(6);
    p.country = s->Text(7);
    p.payoutDate = s->Text(8);
    p.gameName = s->Text(9);
    std::string prefix = PayoutItemPrefix(p.method, p.amount);
    if (!prefix.empty() && !p.playerId.empty()) {
      for (auto& pr : purchases(p.playerId)) {
        if (pr.used || pr.timeMs > p.timeMs) continue;
        if (!ItemMatches(pr.itemId, prefix) || !ListNames(pr.priceList, p.method)) continue;
        pr.used = true;
        p.matched = true;
        p.purchaseId = pr.id;
        p.itemId = pr.itemId;
        break;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace hilo::server
