#pragma once
#include "runtime/component.h"

namespace hilo {

// Keeps one table: a table created while another exists removes itself. Tables created
// together see each other and all go.
class VarnixTable_DontDestroyScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;

 private:
  bool duplicate_ = false;
};

}  // namespace hilo
