// Fuzz target: the payout form receivers' decoder of a url-encoded post.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/payout_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  hilo::server::DecodePayoutForm(std::string_view(reinterpret_cast<const char*>(data), size), {}, &why);
  return 0;
}
