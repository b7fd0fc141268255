#pragma once
// Sounds of the window: each clip the game plays is synthesised once from its name (no sound
// files) and mixed on the SDL audio device. Without an audio device the window stays silent.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

namespace hilo {

// The samples (mono float, 44.1 kHz) of a clip: the name picks the kind of sound (a click, a
// die's rattle, a win's rising chime, a loss's falling tone, a coin), the rest a soft blip.
std::vector<float> SynthesiseClip(const std::string& source, const std::string& clip);

class SoundPlayer {
 public:
  ~SoundPlayer();
  bool Open();  // false when there is no audio device
  void Play(const std::string& source, const std::string& clip);
  void Pause(bool paused);
  bool IsOpen() const { return device_ != 0; }

 private:
  static void Callback(void* self, Uint8* stream, int len);
  struct Voice {
    const std::vector<int16_t>* samples;
    size_t pos;
  };
  SDL_AudioDeviceID device_ = 0;
  // Kept as 16-bit samples, as a sound file would hold them: half the memory of the floats they
  // are made in, and no difference heard.
  std::map<std::string, std::unique_ptr<std::vector<int16_t>>> cache_;
  std::vector<Voice> voices_;
};

}  // namespace hilo
