/*
 * Turns backend error codes into names and back, both directions expanded from the single
 * HILO_BACKEND_ERRORS list, so an added code reaches both together.
 */
#include "platform/backend.h"

namespace hilo {

std::string_view BackendErrorName(BackendErrorCode code) {
  switch (code) {
#define HILO_X(name, value) \
  case BackendErrorCode::name: return #name;
    HILO_BACKEND_ERRORS(HILO_X)
#undef HILO_X
  }
  return "Unknown";
}

BackendErrorCode BackendErrorFromName(std::string_view name) {
#define HILO_X(n, value) \
  if (name == #n) return BackendErrorCode::n;
  HILO_BACKEND_ERRORS(HILO_X)
#undef HILO_X
  return BackendErrorCode::Unknown;
}

}  // namespace hilo
