#pragma once
// One-shot playback of a sound on an audio source.
#include <string>

namespace hilo {

class AudioOut {
 public:
  virtual ~AudioOut() = default;
  virtual void PlayOneShot(const std::string& source, const std::string& clip) = 0;
};
}  // namespace hilo
