/*
 * Turns the Idempotency-Key header into the key an answer is stored under, together with a BLAKE2b
 * digest of operation and body that tells a retry from the same key used on another request.
 */
#include "server/context.h"

#include <sodium.h>
#include <cctype>

namespace hilo::server {

std::optional<IdempotencyKey> ReadIdempotencyKey(std::string_view header, std::string_view operation,
                                                 std::string_view body) {
  if (header.empty()) return std::nullopt;
  bool plain = header.size() <= 128;
  for (char c : header)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':')) plain = false;
  if (!plain) throw ApiError{ErrorCode::InvalidRequest, "Idempotency-Key must be 1 to 128 letters, digits or -_.:"};
  crypto_generichash_state state;
  unsigned char digest[16];
  crypto_generichash_init(&state, nullptr, 0, sizeof digest);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(operation.data()), operation.size());
  // The zero byte marks where the operation ends: without it, operation "ab" with body "c" would
  // hash the same as "a" with body "bc".
  const unsigned char separator = 0;
  crypto_generichash_update(&state, &separator, 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  crypto_generichash_final(&state, digest, sizeof digest);
  // Two hex digits a byte and the closing zero: 33 characters for 16 bytes.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return IdempotencyKey{std::string(header), hex};
}

}  // namespace hilo::server
