#pragma once
// The game backend over HTTP + JSON (libcurl): one POST per operation to <baseUrl>/api/<name>.
// Requests run on worker threads, several at once; every answer is posted to the MainLoopQueue,
// so the success and failure handlers run on the main loop, once per call, with its final outcome:
// beneath them the transport retries what is safe to retry (see HttpBackendOptions::retryFor) and
// signs in again, with the last sign-in that succeeded, when the server no longer knows the
// session.
#include <chrono>
#include <memory>
#include <string>

#include "wallet/backend.h"

namespace hilo {

class MainLoopQueue;

struct HttpBackendOptions {
  std::chrono::milliseconds timeout{15000};        // one attempt; then the failure is Timeout
  // A call that found no server, or got no answer, or a busy one, is tried again with the same
  // idempotency key and growing pauses for this long before its failure is reported.
  std::chrono::milliseconds retryFor{20000};
  std::chrono::milliseconds connectTimeout{5000};
  std::string caFile;   // PEM bundle that verifies an https:// server; "" = the system's
  int workers = 4;      // requests in flight at once
  std::string titleId;  // until SetTitleId says otherwise
  std::string userAgent = "hilo";
};

// `queue` must outlive the backend. Destroying the backend abandons requests still in flight: their
// handlers never run.
std::unique_ptr<Backend> MakeHttpBackend(std::string baseUrl, MainLoopQueue& queue, HttpBackendOptions options = {});

}  // namespace hilo
