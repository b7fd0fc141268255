#pragma once
// Sound output that records what was played: the headless build and tests read it; the window
// plays it as well.
#include <functional>
#include <string>

#include "platform/audio.h"

namespace hilo {

class RecordingAudioOut final : public AudioOut {
 public:
  std::function<void(const std::string&, const std::string&)> onPlay;
  void PlayOneShot(const std::string& source, const std::string& clip) override {
    if (onPlay) onPlay(source, clip);
  }
};

}  // namespace hilo
