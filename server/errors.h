#pragma once
// Errors the server answers with. The names and numeric codes are the game's own (one table,
// shared through the X-macro so client and server never disagree); only the header is used, the
// server links nothing of the game.
#include <string>
#include <string_view>

#include "wallet/backend.h"

namespace hilo::server {

using ErrorCode = hilo::BackendErrorCode;

inline std::string_view ErrorName(ErrorCode code) { return BackendErrorName(code); }
int HttpStatusFor(ErrorCode code);

struct ApiError {
  ErrorCode code = ErrorCode::Unknown;
  std::string message;  // for people; never holds a secret
};

}  // namespace hilo::server
