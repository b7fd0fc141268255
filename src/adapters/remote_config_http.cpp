#include "adapters/remote_config_http.h"

#include "platform/http_client.h"

namespace hilo {
namespace {

class HttpRemoteConfig final : public RemoteConfig {
 public:
  HttpRemoteConfig(HttpClient& http, std::string url) : http_(http), url_(std::move(url)) {}

  void Refresh(std::function<void(const RemoteConfigResult&)> done) override {
    // The last values live in a shared block so a late answer never touches a freed object.
    http_.Get(url_, [delivered = delivered_, done = std::move(done)](const HttpResponse& response) {
      auto doc = nlohmann::json::parse(response.body, nullptr, false);
      auto result = ReadRemoteConfigAnswer(static_cast<int>(response.status), doc.is_discarded() ? nullptr : &doc, *delivered);
      if (done) done(result);
    });
  }

 private:
  HttpClient& http_;
  std::string url_;
  std::shared_ptr<nlohmann::json> delivered_ = std::make_shared<nlohmann::json>(nlohmann::json::object());
};

}  // namespace

std::unique_ptr<RemoteConfig> MakeHttpRemoteConfig(HttpClient& http, std::string url) {
  return std::make_unique<HttpRemoteConfig>(http, std::move(url));
}

}  // namespace hilo
