// Fuzz target: the remote configuration's answer (status and document) as the game reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/remote_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int statuses[] = {200, 200, 200, 304, 404, 500, 0, 201};
  const int status = statuses[data[0] % 8];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto doc = nlohmann::json::parse(body, nullptr, false);
  nlohmann::json delivered = nlohmann::json::object();
  hilo::ReadRemoteConfigAnswer(status, doc.is_discarded() ? nullptr : &doc, delivered);
  // A second answer on top of the first, as a later refresh brings.
  hilo::ReadRemoteConfigAnswer(status, doc.is_discarded() ? nullptr : &doc, delivered);
  return 0;
}
