/*
 * Turns the text of a JSON configuration into a filled TitleConfig or a std::runtime_error with a
 * readable reason. LoadTitleConfig reads the whole file and hands its text to ParseTitleConfig,
 * which starts from the defaults in the header, lays the document's values over them and checks
 * some of the ranges. The result is returned by value, and no state is kept between calls.
 */
#include "server/title_config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace hilo::server {

using nlohmann::json;

TitleConfig ParseTitleConfig(const std::string& jsonText) {
  // With exceptions turned off, bad syntax yields a discarded value, so broken text and a valid
  // non-object such as [1] end in the same error.
  json doc = json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("title config is not a JSON object");
  TitleConfig cfg;
  // Assigns only the base part; limits and passwordHashing keep their defaults until the blocks
  // below.
  static_cast<title::Document&>(cfg) = title::Read(doc);
  try {
    if (doc.contains("limits")) {
      const auto& l = doc.at("limits");
      // Each field is its own fallback: an absent key keeps the default, while a value of the
      // wrong type throws and is translated in the catch below.
      cfg.limits.allowNegativeBalances = l.value("allowNegativeBalances", cfg.limits.allowNegativeBalances);
      cfg.limits.maxBodyBytes = l.value("maxBodyBytes", cfg.limits.maxBodyBytes);
      cfg.limits.maxStringLength = l.value("maxStringLength", cfg.limits.maxStringLength);
      cfg.limits.minPasswordLength = l.value("minPasswordLength", cfg.limits.minPasswordLength);
      cfg.limits.maxPasswordLength = l.value("maxPasswordLength", cfg.limits.maxPasswordLength);
      cfg.limits.sessionHours = l.value("sessionHours", cfg.limits.sessionHours);
      // Checked after conversion to an integer, so 0.5 becomes 0 and is refused too.
      if (cfg.limits.sessionHours <= 0) throw std::runtime_error("sessionHours must be positive");
      cfg.limits.maxSessionsPerPlayer = l.value("maxSessionsPerPlayer", cfg.limits.maxSessionsPerPlayer);
      if (cfg.limits.maxSessionsPerPlayer == 0) throw std::runtime_error("maxSessionsPerPlayer must be positive");
      cfg.limits.idempotencyHours = l.value("idempotencyHours", cfg.limits.idempotencyHours);
      if (cfg.limits.idempotencyHours < 24) throw std::runtime_error("idempotencyHours must be at least 24");
      cfg.limits.signInBurstPerAddress = l.value("signInBurstPerAddress", cfg.limits.signInBurstPerAddress);
      cfg.limits.signInsPerSecondPerAddress = l.value("signInsPerSecondPerAddress", cfg.limits.signInsPerSecondPerAddress);
      cfg.limits.failedSignInBurstPerAccount =
          l.value("failedSignInBurstPerAccount", cfg.limits.failedSignInBurstPerAccount);
      cfg.limits.secondsPerFailedSignInPerAccount =
          l.value("secondsPerFailedSignInPerAccount", cfg.limits.secondsPerFailedSignInPerAccount);
      cfg.limits.failedSignInBurstPerAddress =
          l.value("failedSignInBurstPerAddress", cfg.limits.failedSignInBurstPerAddress);
      cfg.limits.secondsPerFailedSignInPerAddress =
          l.value("secondsPerFailedSignInPerAddress", cfg.limits.secondsPerFailedSignInPerAddress);
    }
    if (doc.contains("passwordHashing")) {
      const auto& h = doc.at("passwordHashing");
      cfg.passwordHashing.opsLimit = h.value("opsLimit", cfg.passwordHashing.opsLimit);
      cfg.passwordHashing.memLimitBytes = h.value("memLimitBytes", cfg.passwordHashing.memLimitBytes);
      cfg.passwordHashing.maxConcurrent = h.value("maxConcurrent", cfg.passwordHashing.maxConcurrent);
      // Zero is raised to one here, not refused as in the limits above.
      if (cfg.passwordHashing.maxConcurrent == 0) cfg.passwordHashing.maxConcurrent = 1;
      cfg.passwordHashing.maxQueued = h.value("maxQueued", cfg.passwordHashing.maxQueued);
      cfg.passwordHashing.maxQueuedPerAddress = h.value("maxQueuedPerAddress", cfg.passwordHashing.maxQueuedPerAddress);
      if (cfg.passwordHashing.maxQueuedPerAddress == 0) cfg.passwordHashing.maxQueuedPerAddress = 1;
      cfg.passwordHashing.maxConcurrentPerAddress =
          h.value("maxConcurrentPerAddress", cfg.passwordHashing.maxConcurrentPerAddress);
    }
    // Both take the whole document, and stay inside the try so that their JSON exceptions are
    // translated as well.
    cfg.payouts = ParsePayoutConfig(doc);
    cfg.currencyLimits = ParseCurrencyLimits(doc);
  } catch (const json::exception& e) {
    // json::exception is not a runtime_error, so without this LoadTitleConfig's catch would miss
    // it. The range errors above pass by unchanged.
    throw std::runtime_error(std::string("title config: ") + e.what());
  }
  return cfg;
}

TitleConfig LoadTitleConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read title config " + path);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return ParseTitleConfig(text.str());
  } catch (const std::runtime_error& e) {
    // Puts the path in front, as in "<path>: sessionHours must be positive".
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace hilo::server
