/*
 * Runs one backend call from operation name to reply. Handle looks the name up and turns every
 * exception into an error reply; Dispatch reads the body, separates sign-ins from calls that need
 * a session, and passes the work on. A reply travels one of two ways: Dispatch returns it, or it
 * hands `done` to the wallet or catalog and returns nothing. Handle therefore answers itself only
 * while it has a reply and `done` is still unused.
 */
#include "server/api.h"

#include "server/ledger.h"
#include "server/log.h"
#include "server/payout_records.h"

namespace hilo::server {

using nlohmann::json;

// Members are built in declaration order, so config_ comes first and the rest read it rather than
// the moved-from parameter. The context, sessions and hasher must stay declared ahead of the
// operations constructed from them. An empty clock falls back to the system clock.
Api::Api(TitleConfig config, Storage& storage, ServerClock clock)
    : config_(std::move(config)),
      context_{config_, storage, clock ? std::move(clock) : ServerClock([] { return std::chrono::system_clock::now(); })},
      sessions_(context_),
      hasher_(config_.passwordHashing),
      accounts_(context_, sessions_, hasher_),
      wallet_(context_),
      catalog_(context_),
      payouts_(context_, sessions_) {}

bool Api::RunsWithoutWaiting(std::string_view operation) const {
  using wire::Operation;
  auto op = wire::OperationNamed(operation);
  // An unknown name is answered at once with an error, so it needs no worker.
  if (!op) return true;
  if (!context_.storage.WritesInBackground()) return false;
  // The changes listed here pass `done` along with their write. Sign-ins and ReportTamper fall to
  // the default, and so does a new operation until it is added here.
  switch (*op) {
    case Operation::AddCurrency:
    case Operation::SubtractCurrency:
    case Operation::PurchaseCatalogItem:
    case Operation::GetInventory:
    case Operation::GetServerTime: return true;
    default: return false;
  }
}

void Api::Handle(std::string_view operation, std::string_view body, const CallMeta& meta, ReplyTo done) {
  auto op = wire::OperationNamed(operation);
  if (!op) return done(ErrorReply(ApiError{ErrorCode::UnknownOperation, "no such operation"}));
  // Whatever is refused before a change is queued is thrown; `done` is then still unused.
  std::optional<ApiReply> reply;
  // The first matching handler wins, so the particular types stand ahead of std::exception.
  try {
    reply = Dispatch(*op, body, meta, done);
  } catch (const ApiError& e) {
    reply = ErrorReply(e);
  } catch (const wire::WireError& e) {
    reply = ErrorReply(ApiError{e.code, e.what()});
  } catch (const DbUnavailable& e) {
    // The view need not end in a null character, so its length goes to the format. The exception's
    // text stays in the log, and the caller gets a general message.
    Log(LogLevel::Warning, "%.*s: %s", static_cast<int>(operation.size()), operation.data(), e.what());
    reply = ErrorReply(ApiError{ErrorCode::ServiceUnavailable, "storage unavailable; try again shortly"});
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "%.*s failed: %s", static_cast<int>(operation.size()), operation.data(), e.what());
    reply = ErrorReply(ApiError{ErrorCode::InternalServerError, "internal error"});
  }
  // `done` is gone only when an operation took it and failed after: the caller's reply then
  // answers 500 by itself.
  if (reply && done) done(std::move(*reply));
}

std::optional<ApiReply> Api::Dispatch(wire::Operation op, std::string_view body, const CallMeta& meta, ReplyTo& done) {
  using wire::Operation;
  const auto limits = context_.Limits();
  // A currency change's body in its usual plain shape is read without a JSON document; any other
  // body is parsed (and refused) as before, and decoded where its operation decodes it.
  std::optional<ModifyCurrencyRequest> plainChange;
  if (op == Operation::AddCurrency || op == Operation::SubtractCurrency)
    plainChange = wire::DecodePlainModifyCurrency(body, limits);
  // With a plain change `req` stays null, so the currency case must not decode it then.
  const json req = plainChange ? json() : wire::ParseRequestBody(body);
  // Only calls that change something keep their answers; a key on any other call is ignored.
  std::optional<IdempotencyKey> key;
  if (wire::ChangesState(op)) key = ReadIdempotencyKey(meta.idempotencyKey, wire::NameOf(op), body);
  const IdempotencyKey* keyed = key ? &*key : nullptr;
  auto ok = [](json body) { return ApiReply{200, std::move(body)}; };
  if (wire::IsSignIn(op)) {
    // The title is judged before anything else the request carries.
    auto title = req.find("titleId");
    if (title != req.end() && title->is_string() && title->get_ref<const std::string&>() != config_.titleId)
      throw ApiError{ErrorCode::InvalidTitleId, "unknown title"};
    // Counted before the body is decoded, so a sign-in with bad fields uses up the limit too,
    // while one for another title does not.
    accounts_.AdmitSignIn(std::string(meta.remoteAddr));
    switch (op) {
      case Operation::LoginWithDeviceId: return ok(wire::Encode(accounts_.LoginWithDeviceId(wire::DecodeLoginWithDeviceId(req, limits))));
      case Operation::LoginWithEmail:
        return ok(wire::Encode(accounts_.LoginWithEmail(wire::DecodeLoginWithEmail(req, limits), std::string(meta.remoteAddr))));
      default:
        return ok(wire::Encode(
            accounts_.RegisterAccount(wire::DecodeRegisterAccount(req, limits), keyed, std::string(meta.remoteAddr))));
    }
  }
  auto playerId = sessions_.PlayerFor(meta.ticket);
  if (!playerId) throw ApiError{ErrorCode::NotAuthenticated, "sign in first"};
  switch (op) {
    case Operation::AddCurrency:
    case Operation::SubtractCurrency:
      wallet_.ModifyCurrency(*playerId, plainChange ? *plainChange : wire::DecodeModifyCurrency(req, limits),
                             op == Operation::AddCurrency, keyed, done);
      // No value tells Handle that the answer comes through `done`.
      return std::nullopt;
    case Operation::GetInventory: wallet_.GetInventory(*playerId, done); return std::nullopt;
    case Operation::GetCombinedInfo:
      return ok(accounts_.GetCombinedInfo(*playerId, wire::DecodeGetCombinedInfo(req, limits)));
    case Operation::GetServerTime: return ok(wire::Encode(wallet_.GetServerTime()));
    case Operation::PurchaseCatalogItem:
      catalog_.PurchaseCatalogItem(*playerId, wire::DecodePurchaseCatalogItem(req, limits), keyed, done);
      return std::nullopt;
    case Operation::ReportTamper: {
      const auto report = wire::DecodeReportTamper(req, limits);
      const int64_t now = context_.NowMs();
      // The lambda refers to locals, so it may run only while this case does; a change that
      // outlives its call has to copy, as the purchase does.
      ThrowIf(context_.storage.ForPlayer(*playerId).Write([&](Db& db) -> WorkResult {
        payouts::AddTamperReport(db, *playerId, report.kind, report.detail, now);
        return std::nullopt;
      }));
      Log(LogLevel::Warning, "tamper report from %s: %s", playerId->c_str(), report.kind.c_str());
      return ok(wire::Encode(ReportTamperResult{}));
    }
    default: break;
  }
  throw ApiError{ErrorCode::UnknownOperation, "no such operation"};
}

}  // namespace hilo::server
