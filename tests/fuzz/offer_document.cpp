// Fuzz target: the install offers' document from the operator's server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "offers/offer_document.h"

// The first byte, modulo 4, picks the country, an empty one included, and the rest is parsed as
// the document; problems are collected but not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* countries[] = {"US", "IN", "", "GB"};
  std::vector<std::string> problems;
  hilo::ParseOfferDocument(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), countries[data[0] % 4],
                           &problems);
  return 0;
}
