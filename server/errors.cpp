/*
 * Gives each error code its HTTP status: absent things 404, failed sign-ins 401, conflicts with
 * current state 409, server trouble 500 or 503. A code without a case of its own falls to 400, the
 * client's mistake, as InvalidRequest does.
 */
#include "server/errors.h"

namespace hilo::server {

int HttpStatusFor(ErrorCode code) {
  switch (code) {
    case ErrorCode::UnknownOperation:
    case ErrorCode::AccountNotFound:
    case ErrorCode::ItemNotFound: return 404;
    case ErrorCode::RequestTooLarge: return 413;
    case ErrorCode::NotAuthenticated:
    case ErrorCode::InvalidUsernameOrPassword: return 401;
    case ErrorCode::AccessDenied: return 403;
    case ErrorCode::EmailAddressNotAvailable:
    case ErrorCode::InsufficientFunds:
    case ErrorCode::BalanceOutOfRange: return 409;
    case ErrorCode::ServiceUnavailable: return 503;
    case ErrorCode::Unknown:
    case ErrorCode::InternalServerError:
    case ErrorCode::ConnectionError:
    case ErrorCode::Timeout: return 500;
    default: return 400;
  }
}

}  // namespace hilo::server
