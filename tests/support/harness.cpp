/*
 * Feeds input to the game's runtime, then runs one host frame so its effects can be read back.
 * Queries look at the current screen, the log and the device events as they stand at that moment.
 * Failed lookups and refused presses are recorded as non-fatal failures, so the test body carries
 * on after them.
 */
#include "support/harness.h"

namespace hilo::test {

GameOptions DoubleOptions(uint64_t seed) {
  GameOptions o;
  o.backend = GameOptions::BackendKind::Double;
  o.manualClock = true;
  o.scriptedHttp = true;
  o.seed = seed;
  return o;
}

Harness::Harness(GameOptions options) : host_(std::make_unique<GameHost>(std::move(options))) {
  host_->GetLog().SetSink(nullptr);
}

std::string Harness::ProbeUrl() const { return host_->Svc().config.value("probeUrl", ""); }

Object& Harness::Obj(const std::string& name) {
  hilo::Screen* s = Rt().CurrentScreen();
  Object* o = s ? s->Find(name) : nullptr;
  if (!o) {
    ADD_FAILURE() << "no object '" << name << "' on screen '" << Screen() << "'";
    // The caller still needs a valid reference after the failure. This one object serves every
    // miss, so changes made to it persist.
    static Object dummy(nullptr, "missing", ObjectKind::Group);
    return dummy;
  }
  return *o;
}

void Harness::Press(const std::string& objectName) {
  std::string why;
  if (!Rt().CanClick(objectName, &why)) {
    ADD_FAILURE() << "cannot press " << objectName << ": " << why;
    // A refused press runs no frame, unlike Call, which runs one even when the handler is missing.
    return;
  }
  Rt().Click(objectName);
  host_->Frame();
}

void Harness::Call(const std::string& handler) {
  if (!Rt().InvokeHandler(handler)) ADD_FAILURE() << "no handler " << handler;
  host_->Frame();
}

void Harness::Back() {
  Rt().PressBack();
  host_->Frame();
}

void Harness::Frames(int n) {
  for (int i = 0; i < n; ++i) host_->Frame();
}

bool Harness::ReachScreen(const std::string& screen, double maxSeconds) {
  return RunUntil([&] { return Screen() == screen; }, maxSeconds);
}

int Harness::LogCount(const std::string& text) const {
  int n = 0;
  for (const LogLine& l : host_->GetLog().Lines())
    if (l.text == text) ++n;
  return n;
}

std::vector<std::string> Harness::Toasts() const {
  std::vector<std::string> out;
  for (const DeviceEvent& e : host_->Device().Events())
    if (e.kind == DeviceEvent::Kind::Toast) out.push_back(e.text);
  return out;
}

}  // namespace hilo::test
