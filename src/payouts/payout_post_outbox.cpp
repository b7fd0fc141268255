#include "payouts/payout_post_outbox.h"

#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "wallet/backend.h"

namespace hilo {
namespace payout_outbox {

namespace {

using json = nlohmann::json;

// Posts sent and not yet answered in this run: a resend does not send them a second time.
std::set<int64_t>& InFlight() {
  static std::set<int64_t> ids;
  return ids;
}

// {"posts": [{"id", "player", "url", "fields": [[name, value], ...]}]}
json Load(LocalStore& store) {
  json doc = json::parse(store.GetString(kPendingPayoutPostsKey), nullptr, false);
  if (!doc.is_object() || !doc.contains("posts") || !doc["posts"].is_array()) doc = {{"posts", json::array()}};
  return doc;
}

// Posts kept in this run for a purchase not yet answered: a resend leaves them to the answer.
std::set<int64_t>& AwaitingPurchase() {
  static std::set<int64_t> ids;
  return ids;
}

// Ids unique across runs and stores, drawn apart from the game's random source (whose draws
// tests and scripts queue).
int64_t NewId() {
  static std::mt19937_64 engine{std::random_device{}()};
  return static_cast<int64_t>(engine() >> 2) + 1;
}

void Save(LocalStore& store, const json& doc) {
  if (doc["posts"].empty())
    store.DeleteKey(kPendingPayoutPostsKey);
  else
    store.SetString(kPendingPayoutPostsKey, doc.dump());
}

void Forget(LocalStore& store, int64_t id) {
  json doc = Load(store);
  json& posts = doc["posts"];
  for (auto it = posts.begin(); it != posts.end(); ++it)
    if (it->value("id", int64_t{0}) == id) {
      posts.erase(it);
      break;
    }
  Save(store, doc);
}

void Post(Services& s, const json& entry) {
  FormFields fields;
  for (const json& f : entry["fields"]) fields.emplace_back(f.at(0).get<std::string>(), f.at(1).get<std::string>());
  // The receiver checks who sends: the signed-in player's session goes along as a header.
  HttpHeaders headers;
  auto session = s.backend->SessionHeader();
  if (!session.first.empty()) headers.push_back(session);
  // The store and the log live as long as the app; the screen that sent may be gone by now.
  LocalStore* store = s.store;
  Log* log = s.log;
  const int64_t id = entry.value("id", int64_t{0});
  if (!InFlight().insert(id).second) return;
  s.http->PostForm(
      entry.value("url", ""), fields,
      [store, log, id](const HttpResponse& r) {
        InFlight().erase(id);
        const bool delivered = r.transportOk() && r.status >= 200 && r.status < 300;
        // Already taken: an earlier send arrived though its answer did not.
        const bool alreadyThere = r.status == 409;
        // No answer, a busy receiver or no session yet: the post waits for the next try.
        const bool later = !r.transportOk() || r.status == 0 || r.status >= 500 || r.status == 401 || r.status == 429;
        if (delivered || alreadyThere) {
          Forget(*store, id);
        } else if (later) {
          log->Warning("Payout form post failed: " + (r.error.empty() ? std::to_string(r.status) : r.error) +
                       "; it is kept and sent again later");
        } else {
          log->Warning("Payout form post refused: " + std::to_string(r.status) + " " + r.body.substr(0, 200));
          Forget(*store, id);
        }
      },
      headers);
}

json FieldsJson(const FormFields& fields) {
  json f = json::array();
  for (const auto& [name, value] : fields) f.push_back({name, value});
  return f;
}

json Keep(Services& s, const std::string& player, const std::string& url, const FormFields& fields) {
  json doc = Load(*s.store);
  json entry = {{"id", NewId()}, {"player", player}, {"url", url}, {"fields", FieldsJson(fields)}};
  doc["posts"].push_back(entry);
  Save(*s.store, doc);  // before it goes: a post cut off by the app's end is sent again
  return entry;
}

}  // namespace

void Send(Services& s, const std::string& player, const std::string& url, const FormFields& fields) {
  Post(s, Keep(s, player, url, fields));
}

int64_t KeepUntilBought(Services& s, const std::string& player, const std::string& url, const FormFields& fields) {
  const int64_t id = Keep(s, player, url, fields)["id"].get<int64_t>();
  AwaitingPurchase().insert(id);
  return id;
}

void Release(Services& s, int64_t id, const FormFields* fields) {
  if (AwaitingPurchase().erase(id) == 0) return;
  json doc = Load(*s.store);
  for (json& entry : doc["posts"]) {
    if (entry.value("id", int64_t{0}) != id) continue;
    if (fields) {
      entry["fields"] = FieldsJson(*fields);
      Save(*s.store, doc);
    }
    Post(s, entry);
    return;
  }
}

void Drop(Services& s, int64_t id) {
  AwaitingPurchase().erase(id);
  Forget(*s.store, id);
}

void Undecided(Services& /*services*/, int64_t id) { AwaitingPurchase().erase(id); }

void Resend(Services& s, const std::string& player) {
  if (player.empty()) return;
  const json doc = Load(*s.store);
  for (const json& entry : doc["posts"]) {
    try {
      if (AwaitingPurchase().count(entry.value("id", int64_t{0}))) continue;
      if (entry.value("player", "") == player) Post(s, entry);
    } catch (const json::exception& e) {
      // A kept post that cannot be read cannot be sent either.
      s.log->Warning(std::string("Payout form post unreadable: ") + e.what());
      if (entry.is_object()) Forget(*s.store, entry.value("id", int64_t{0}));
    }
  }
}

int Pending(Services& s) { return static_cast<int>(Load(*s.store)["posts"].size()); }

}  // namespace payout_outbox

void PayoutPostOutbox::OnStart() { payout_outbox::Resend(Svc(), Svc().store->GetString("SavePlayfabId")); }

}  // namespace hilo
