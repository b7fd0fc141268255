/*
 * Answers each refresh from the queue, using the code and values as they stood at the call, not at
 * the drain.
 */
#include "simulated/scripted_remote_config.h"

#include "runtime/main_loop_queue.h"

namespace hilo {

void ScriptedRemoteConfig::Refresh(std::function<void(const RemoteConfigResult&)> done) {
  ++refreshCount_;
  queue_.Post([delivered = delivered_, values = values_, code = responseCode_, done = std::move(done)] {
    auto result = ReadRemoteConfigAnswer(code, &values, *delivered);
    if (done) done(result);
  });
}

}  // namespace hilo
