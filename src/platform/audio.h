#pragma once
// One-shot playback of a sound on an audio source. The headless build records what was played;
// the window plays it.
#include <functional>
#include <string>

namespace hilo {

class AudioOut {
 public:
  virtual ~AudioOut() = default;
  virtual void PlayOneShot(const std::string& source, const std::string& clip) = 0;
};

class RecordingAudioOut final : public AudioOut {
 public:
  std::function<void(const std::string&, const std::string&)> onPlay;
  void PlayOneShot(const std::string& source, const std::string& clip) override {
    if (onPlay) onPlay(source, clip);
  }
};

}  // namespace hilo
