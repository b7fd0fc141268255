/*
 * Turns clip names into short synthesised sounds and mixes them on an SDL audio device. Play finds
 * a clip's samples, making them through SynthesiseClip on first use, and queues a voice that
 * points at them. Callback, on SDL's audio thread, adds the voices together and drops the finished
 * ones. Both threads use voices_, so Play holds the device lock while adding to it. Until Open
 * succeeds, Play and Pause do nothing.
 */
#include "app/gui/sound.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <cstdio>
#include <random>

namespace hilo {

namespace {

constexpr int kRate = 44100;
constexpr float kTau = 6.28318530718f;

bool Has(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s.find(w) != std::string::npos) return true;
  return false;
}

// Adds a decaying tone, gliding from f0 to f1, to what `out` already holds; the buffer grows with
// silence when too short, so notes may overlap. The phase is summed sample by sample so that it
// stays continuous while the frequency changes. The attack reaches full level after 2.5 ms (t *
// 400 = 1), which avoids a click at the start.
void Tone(std::vector<float>& out, float start, float seconds, float f0, float f1, float gain, float decay) {
  const size_t from = size_t(start * kRate), n = size_t(seconds * kRate);
  if (out.size() < from + n) out.resize(from + n, 0.0f);
  float phase = 0;
  for (size_t i = 0; i < n; ++i) {
    float t = float(i) / kRate;
    float f = f0 + (f1 - f0) * (t / seconds);
    phase += kTau * f / kRate;
    float env = std::min(1.0f, t * 400.0f) * std::exp(-t * decay);
    // A little of the octave makes it brighter than a bare sine.
    out[from + i] += gain * env * (std::sin(phase) + 0.25f * std::sin(2 * phase));
  }
}

}  // namespace

std::vector<float> SynthesiseClip(const std::string& source, const std::string& clip) {
  std::string name = source + " " + clip;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  std::vector<float> out;
  // The first matching branch wins, and a word matches anywhere in the name: "dice win" gives the
  // chime, not the rattle.
  if (Has(name, {"win", "success", "victory", "bonus", "reward"})) {
    const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
    for (int i = 0; i < 4; ++i) Tone(out, i * 0.09f, 0.35f, notes[i], notes[i], 0.22f, 7.0f);
  } else if (Has(name, {"lose", "loose", "lost", "fail", "wrong", "over"})) {
    Tone(out, 0.0f, 0.25f, 392.0f, 370.0f, 0.25f, 5.0f);
    Tone(out, 0.22f, 0.45f, 311.1f, 261.6f, 0.25f, 4.0f);
  } else if (Has(name, {"coin", "point", "collect", "cash"})) {
    Tone(out, 0.0f, 0.08f, 987.8f, 987.8f, 0.22f, 20.0f);
    Tone(out, 0.07f, 0.3f, 1318.5f, 1318.5f, 0.22f, 9.0f);
  } else if (Has(name, {"dice", "die", "roll", "throw", "hit", "table", "bounce"})) {
    // A rattle: short filtered noise bursts with falling spacing.
    std::mt19937 rng(std::hash<std::string>{}(name));
    std::uniform_real_distribution<float> u(-1, 1);
    float t = 0;
    for (int k = 0; k < 7; ++k) {
      const size_t from = size_t(t * kRate), n = size_t(0.035f * kRate);
      if (out.size() < from + n) out.resize(from + n, 0.0f);
      float lp = 0, gain = 0.5f * std::pow(0.75f, float(k));
      for (size_t i = 0; i < n; ++i) {
        // A one-pole low-pass: the output moves 35% of the way to each new noise value, which
        // dulls the hiss.
        lp += 0.35f * (u(rng) - lp);
        out[from + i] += gain * lp * std::exp(-float(i) / kRate * 90.0f);
      }
      // The gaps widen by 30 ms a time: bursts start at 0, 0.05, 0.13, 0.24 s and so on.
      t += 0.05f + 0.03f * k;
    }
  } else if (Has(name, {"click", "button", "tap", "press", "ui"})) {
    Tone(out, 0.0f, 0.06f, 1400.0f, 900.0f, 0.3f, 60.0f);
  } else {
    // Anything else: a soft blip whose pitch comes from the name.
    float f = 440.0f + float(std::hash<std::string>{}(name) % 440);
    Tone(out, 0.0f, 0.18f, f, f * 1.05f, 0.2f, 14.0f);
  }
  // Overlapping tones can add up past full scale, and Play's conversion to 16 bits needs -1..1
  // (1.0 becomes 32767).
  for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
  return out;
}

SoundPlayer::~SoundPlayer() {
  // Closing stops the callback before the voices and samples it reads are destroyed.
  if (device_) SDL_CloseAudioDevice(device_);
}

namespace {

// Is there anything to play sound on? Without a sound server or a sound card, SDL's probe of
// ALSA prints a screenful of errors before it fails.
bool SoundOutputPresent() {
  if (const char* d = std::getenv("SDL_AUDIODRIVER"); d && *d) return true;
  if (const char* p = std::getenv("PULSE_SERVER"); p && *p) return true;
  std::error_code ec;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::filesystem::path dir = run;
    if (std::filesystem::exists(dir / "pulse" / "native", ec) || std::filesystem::exists(dir / "pipewire-0", ec)) return true;
  }
  // With the error code, a missing /dev/snd gives an empty loop instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/dev/snd", ec))
    if (e.path().filename().string().rfind("pcm", 0) == 0) return true;
  return false;
}

}  // namespace

bool SoundPlayer::Open() {
  if (!SoundOutputPresent()) {
    std::fprintf(stderr, "sound: no sound card or sound server; playing silently\n");
    return false;
  }
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "sound: %s; playing silently\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = &SoundPlayer::Callback;
  want.userdata = this;
  // The last 0 allows no changes to the format: SDL converts if the hardware differs, so Callback
  // can count on mono floats at kRate.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device_) {
    std::fprintf(stderr, "sound: %s; playing silently\n", SDL_GetError());
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SoundPlayer::Play(const std::string& source, const std::string& clip) {
  if (!device_) return;
  const std::string key = source + ":" + clip;
  auto& slot = cache_[key];
  // Made before the lock is taken, so synthesis doesn't hold up the audio thread. Entries stay in
  // the cache because voices keep bare pointers to their samples.
  if (!slot) {
    const std::vector<float> made = SynthesiseClip(source, clip);
    slot = std::make_unique<std::vector<int16_t>>(made.size());
    for (size_t i = 0; i < made.size(); ++i) (*slot)[i] = int16_t(std::lround(made[i] * 32767.0f));
  }
  SDL_LockAudioDevice(device_);
  // With 16 voices sounding, a further one is dropped.
  if (voices_.size() < 16) voices_.push_back({slot.get(), 0});
  SDL_UnlockAudioDevice(device_);
}

void SoundPlayer::Pause(bool paused) {
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void SoundPlayer::Callback(void* self, Uint8* stream, int len) {
  auto* p = static_cast<SoundPlayer*>(self);
  float* out = reinterpret_cast<float*>(stream);
  const size_t n = size_t(len) / sizeof(float);
  std::memset(stream, 0, size_t(len));
  for (Voice& v : p->voices_) {
    // A voice ending inside this buffer adds just its remaining samples; the cleared rest stays
    // silent.
    const size_t take = std::min(n, v.samples->size() - v.pos);
    for (size_t i = 0; i < take; ++i) out[i] += float((*v.samples)[v.pos + i]) * (1.0f / 32767.0f);
    v.pos += take;
  }
  p->voices_.erase(std::remove_if(p->voices_.begin(), p->voices_.end(), [](const Voice& v) { return v.pos >= v.samples->size(); }),
                   p->voices_.end());
  for (size_t i = 0; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace hilo
