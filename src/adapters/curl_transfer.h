#pragma once
// What every curl transfer of the game sets the same way, for the backend client and the HTTP
// client alike: libcurl's one set-up per process, TLS verification of peer and host (against an
// operator's bundle when given), no signals, the attempt's limits, the user agent, the error text
// and the collected body. Each client keeps its own way of running transfers: the backend's
// workers each run one call at a time with its retries and pauses, the HTTP client's multi handle
// runs any number at once.
#include <curl/curl.h>

#include <chrono>
#include <string>

namespace hilo::curl {

// curl_global_init, once per process, before the first handle.
void GlobalInit();

struct Transfer {
  const std::string& caFile;  // "" = the system's authorities
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds connectTimeout;
  const std::string& userAgent;
  char* errorBuffer;  // CURL_ERROR_SIZE bytes, alive until the transfer ends
  std::string* body;  // the answer's body is appended here
};

void SetCommonOptions(CURL* easy, const Transfer& t);

}  // namespace hilo::curl
