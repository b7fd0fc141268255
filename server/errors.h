#pragma once
// Errors the server answers with. The names, numeric codes and HTTP statuses are the game's own
// (the wallet contract), so client and server never disagree.
#include <string>
#include <string_view>

#include "wallet/backend.h"
#include "wallet/wire.h"

namespace hilo::server {

using ErrorCode = hilo::BackendErrorCode;

inline std::string_view ErrorName(ErrorCode code) { return BackendErrorName(code); }
inline int HttpStatusFor(ErrorCode code) { return wire::HttpStatusFor(code); }

struct ApiError {
  ErrorCode code = ErrorCode::Unknown;
  std::string message;  // for people; never holds a secret
};

}  // namespace hilo::server
