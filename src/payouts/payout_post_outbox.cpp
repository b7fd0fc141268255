#include "payouts/payout_post_outbox.h"

#include <memory>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"

namespace hilo {
namespace payout_outbox {

namespace {

using json = nlohmann::json;

// This run's part of the outbox.
struct Run {
  // Posts sent and not yet answered: a resend does not send them a second time.
  std::set<int64_t> inFlight;
  // Posts kept for a purchase not yet answered: a resend leaves them to the answer.
  std::set<int64_t> awaitingPurchase;
  // Ids unique across runs and stores, drawn apart from the game's random source (whose draws
  // tests and scripts queue).
  std::mt19937_64 ids{std::random_device{}()};
};

// {"posts": [{"id", "player", "url", "fields": [[name, value], ...]}]}
json Load(LocalStore& store) {
  json doc = json::parse(store.GetString(kPendingPayoutPostsKey), nullptr, false);
  if (!doc.is_object() || !doc.contains("posts") || !doc["posts"].is_array()) doc = {{"posts", json::array()}};
  return doc;
}

int64_t NewId(Run& run) { return static_cast<int64_t>(run.ids() >> 2) + 1; }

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

void Post(Services& s, const std::shared_ptr<Run>& run, const json& entry) {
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
  if (!run->inFlight.insert(id).second) return;
  s.http->PostForm(
      entry.value("url", ""), fields,
      [store, log, id, run](const HttpResponse& r) {
        run->inFlight.erase(id);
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

json Keep(Services& s, Run& run, const std::string& player, const std::string& url, const FormFields& fields) {
  json doc = Load(*s.store);
  json entry = {{"id", NewId(run)}, {"player", player}, {"url", url}, {"fields", FieldsJson(fields)}};
  doc["posts"].push_back(entry);
  Save(*s.store, doc);  // before it goes: a post cut off by the app's end is sent again
  return entry;
}

}  // namespace

void Send(Runtime& rt, const std::string& player, const std::string& url, const FormFields& fields) {
  auto run = rt.AppState<Run>();
  Post(rt.Svc(), run, Keep(rt.Svc(), *run, player, url, fields));
}

int64_t KeepUntilBought(Runtime& rt, const std::string& player, const std::string& url, const FormFields& fields) {
  auto run = rt.AppState<Run>();
  const int64_t id = Keep(rt.Svc(), *run, player, url, fields)["id"].get<int64_t>();
  run->awaitingPurchase.insert(id);
  return id;
}

void Release(Runtime& rt, int64_t id, const FormFields* fields) {
  auto run = rt.AppState<Run>();
  if (run->awaitingPurchase.erase(id) == 0) return;
  Services& s = rt.Svc();
  json doc = Load(*s.store);
  for (json& entry : doc["posts"]) {
    if (entry.value("id", int64_t{0}) != id) continue;
    if (fields) {
      entry["fields"] = FieldsJson(*fields);
      Save(*s.store, doc);
    }
    Post(s, run, entry);
    return;
  }
}

void Drop(Runtime& rt, int64_t id) {
  rt.AppState<Run>()->awaitingPurchase.erase(id);
  Forget(*rt.Svc().store, id);
}

void Undecided(Runtime& rt, int64_t id) { rt.AppState<Run>()->awaitingPurchase.erase(id); }

void Resend(Runtime& rt, const std::string& player) {
  if (player.empty()) return;
  auto run = rt.AppState<Run>();
  Services& s = rt.Svc();
  const json doc = Load(*s.store);
  for (const json& entry : doc["posts"]) {
    try {
      if (run->awaitingPurchase.count(entry.value("id", int64_t{0}))) continue;
      if (entry.value("player", "") == player) Post(s, run, entry);
    } catch (const json::exception& e) {
      // A kept post that cannot be read cannot be sent either.
      s.log->Warning(std::string("Payout form post unreadable: ") + e.what());
      if (entry.is_object()) Forget(*s.store, entry.value("id", int64_t{0}));
    }
  }
}

int Pending(Runtime& rt) { return static_cast<int>(Load(*rt.Svc().store)["posts"].size()); }

}  // namespace payout_outbox

void PayoutPostOutbox::OnStart() { payout_outbox::Resend(GetRuntime(), Svc().store->GetString("SavePlayfabId")); }

}  // namespace hilo
