#pragma once
// The game backend over HTTP + JSON (libcurl): one POST per operation to <baseUrl>/api/<name>.
// Requests run on worker threads, several at once; every answer is posted to the MainLoopQueue,
// so the success and failure handlers run on the main loop.
#include <chrono>
#include <memory>
#include <string>

#include "wallet/backend.h"

namespace hilo {

class MainLoopQueue;

struct HttpBackendOptions {
  std::chrono::milliseconds timeout{15000};        // whole request; then the failure is Timeout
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
