#pragma once
// The game controller's local coin counter (`coinCount`) as the local-balance payout forms see it.
// Nothing in the game raises it; the forms read it, take their threshold from it and have the
// controller save and reload its statistics. A screen without the controller has no counter (the forms read 0).
#include <cstdint>

namespace hilo {

class LocalCoinCount {
 public:
  virtual ~LocalCoinCount() = default;
  virtual int32_t CoinCount() const = 0;
  virtual void SetCoinCount(int32_t coins) = 0;
  virtual void SaveGameData() = 0;
  virtual void LoadGameData() = 0;
};

}  // namespace hilo
