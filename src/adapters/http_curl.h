#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/http_client.h"

namespace hilo {

class MainLoopQueue;

struct CurlHttpOptions {
  // The platform's own limit: a probe has no time limit beyond this one.
  std::chrono::milliseconds timeout{30000};
  std::string userAgent = "hilo";
  std::string caFile;  // PEM bundle that verifies https:// servers; "" = the system's
};

// libcurl on a worker thread.
std::unique_ptr<HttpClient> MakeCurlHttpClient(MainLoopQueue& queue, CurlHttpOptions options = {});

}  // namespace hilo
