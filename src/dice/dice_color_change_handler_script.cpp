#include "dice/dice_color_change_handler_script.h"

#include "platform/local_store.h"
#include "platform/services.h"

namespace hilo {

void DiceColorChangeHandlerScript::OnStart() {
  // Every visit starts on a new colour: the first die reads 0. From the first throw on the
  // colour is kept until a loss.
  changeDiceColorCount = 0;
  Store();
  StartRoutine("KeepColorAfterStart", KeepColorAfterStart());
}

Task DiceColorChangeHandlerScript::KeepColorAfterStart() {
  co_await Wait(1.0);
  changeDiceColorCount = 1;
  Store();
}

void DiceColorChangeHandlerScript::ChangeDiceColorWhenPlayerLooseTheGameCountFunction() {
  changeDiceColorCount = 0;
  Store();
}

void DiceColorChangeHandlerScript::DontChangeDiceColorWhenPlayerWinTheGameCountFunction() {
  changeDiceColorCount += 1;
  Store();
}

void DiceColorChangeHandlerScript::Store() { Svc().store->SetInt(kSaveDiceColorChangerCountKey, changeDiceColorCount); }

}  // namespace hilo
