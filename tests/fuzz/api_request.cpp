// Fuzz target: what hilo-server does with a request body before any work: the body as a JSON
// object, each operation's decoder, the idempotency key, and the form reader of the HTTP layer;
// and the game's decoders of the server's answers. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "server/context.h"
#include "server/http_server.h"
#include "wallet/wire.h"

namespace wire = hilo::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned which = data[0] % 14;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const wire::DecodeLimits limits;
  try {
    if (which == 12) {
      hilo::server::ParseUrlEncoded(body);
      return 0;
    }
    if (which == 13) {
      hilo::server::ReadIdempotencyKey(body.substr(0, 200), "AddCurrency", body);
      return 0;
    }
    wire::json j = wire::ParseRequestBody(body);
    switch (which) {
      case 0: wire::DecodeLoginWithDeviceId(j, limits); break;
      case 1: wire::DecodeLoginWithEmail(j, limits); break;
      case 2: wire::DecodeRegisterAccount(j, limits); break;
      case 3: {
        // Whatever the plain shortcut reads, the general decoder reads the same way.
        auto plain = wire::DecodePlainModifyCurrency(body, limits);
        auto general = wire::DecodeModifyCurrency(j, limits);
        if (plain && (plain->currencyCode != general.currencyCode || plain->amount != general.amount)) __builtin_trap();
        break;
      }
      case 4: wire::DecodeGetCombinedInfo(j, limits); break;
      case 5: wire::DecodePurchaseCatalogItem(j, limits); break;
      case 6: wire::DecodeLoginReply(j); break;
      case 7: wire::DecodeModifyCurrencyResult(j); break;
      case 8: wire::DecodeInventoryResult(j); break;
      case 9: wire::DecodeCombinedInfoResult(j); break;
      case 10: wire::DecodeServerTimeResult(j); break;
      default: wire::DecodeError(400, body); break;
    }
  } catch (const wire::WireError&) {
  } catch (const hilo::server::ApiError&) {
  } catch (const nlohmann::json::exception&) {
    // the answer decoders' way of saying "wrong shape"
  } catch (const std::out_of_range&) {
    // a server time the clock cannot hold
  }
  return 0;
}
