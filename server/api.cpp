#include "server/api.h"

#include "server/ledger.h"
#include "server/log.h"

namespace hilo::server {

using nlohmann::json;

ApiReply ErrorReply(const ApiError& error) {
  return ApiReply{HttpStatusFor(error.code), wire::Encode(BackendError{error.code, 0, error.message})};
}

Api::Api(TitleConfig config, Storage& storage, ServerClock clock)
    : config_(std::move(config)),
      context_{config_, storage, clock ? std::move(clock) : ServerClock([] { return std::chrono::system_clock::now(); })},
      sessions_(context_),
      hasher_(config_.passwordHashing),
      accounts_(context_, sessions_, hasher_),
      wallet_(context_),
      catalog_(context_),
      payouts_(context_, sessions_) {}

ApiReply Api::Handle(std::string_view operation, std::string_view body, std::string_view ticket) {
  auto op = wire::OperationNamed(operation);
  if (!op) return ErrorReply(ApiError{ErrorCode::UnknownOperation, "no such operation"});
  try {
    return Dispatch(*op, wire::ParseRequestBody(body), ticket);
  } catch (const ApiError& e) {
    return ErrorReply(e);
  } catch (const wire::WireError& e) {
    return ErrorReply(ApiError{e.code, e.what()});
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "%.*s failed: %s", static_cast<int>(operation.size()), operation.data(), e.what());
    return ErrorReply(ApiError{ErrorCode::InternalServerError, "internal error"});
  }
}

ApiReply Api::Dispatch(wire::Operation op, const json& req, std::string_view ticket) {
  using wire::Operation;
  const auto limits = context_.Limits();
  auto ok = [](json body) { return ApiReply{200, std::move(body)}; };
  if (wire::IsSignIn(op)) {
    // The title is judged before anything else the request carries.
    auto title = req.find("titleId");
    if (title != req.end() && title->is_string() && title->get_ref<const std::string&>() != config_.titleId)
      throw ApiError{ErrorCode::InvalidTitleId, "unknown title"};
    switch (op) {
      case Operation::LoginWithDeviceId: return ok(wire::Encode(accounts_.LoginWithDeviceId(wire::DecodeLoginWithDeviceId(req, limits))));
      case Operation::LoginWithEmail: return ok(wire::Encode(accounts_.LoginWithEmail(wire::DecodeLoginWithEmail(req, limits))));
      default: return ok(wire::Encode(accounts_.RegisterAccount(wire::DecodeRegisterAccount(req, limits))));
    }
  }
  auto playerId = sessions_.PlayerFor(ticket);
  if (!playerId) throw ApiError{ErrorCode::NotAuthenticated, "sign in first"};
  switch (op) {
    case Operation::AddCurrency:
      return ok(wire::Encode(wallet_.ModifyCurrency(*playerId, wire::DecodeModifyCurrency(req, limits), true)));
    case Operation::SubtractCurrency:
      return ok(wire::Encode(wallet_.ModifyCurrency(*playerId, wire::DecodeModifyCurrency(req, limits), false)));
    case Operation::GetInventory: return ok(wire::Encode(wallet_.GetInventory(*playerId)));
    case Operation::GetCombinedInfo:
      return ok(accounts_.GetCombinedInfo(*playerId, wire::DecodeGetCombinedInfo(req, limits)));
    case Operation::GetServerTime: return ok(wire::Encode(wallet_.GetServerTime()));
    case Operation::PurchaseCatalogItem: {
      Purchase p = catalog_.PurchaseCatalogItem(*playerId, wire::DecodePurchaseCatalogItem(req, limits));
      json body = wire::Encode(p.result);
      body["priceList"] = p.priceList;
      body["balance"] = p.balance;
      return ok(std::move(body));
    }
    default: break;
  }
  throw ApiError{ErrorCode::UnknownOperation, "no such operation"};
}

}  // namespace hilo::server
