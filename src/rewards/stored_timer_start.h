#pragma once
// The daily timers of the reward pages keep their start in the device store: the server time of
// day under a timer key and the server date under a date key. Every page reads it back by the
// same rule, so a claim made on one day reads the same on each page.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_store.h"
#include "platform/log.h"
#include "rewards/server_time.h"

namespace hilo {

enum class StoredTimerStart {
  Counting,   // a start of today is on record: the caller works out what remains
  Ready,      // no start on record, or one of an earlier day
  DateError,  // a start dated after today: neither opens nor counts
};

// `standby` marks a claim whose timer starts at the next server time: it is started now.
inline StoredTimerStart ReadStoredTimerStart(LocalStore& store, Log& log, const std::string& timerKey,
                                             const std::string& dateKey, std::string_view standby,
                                             const std::string& serverTime, int32_t today) {
  const std::string stored = store.GetString(timerKey);
  if (stored == standby) {
    store.SetString(timerKey, serverTime);
    store.SetInt(dateKey, today);
    log.Info("Day had passed - configuring now");
    return StoredTimerStart::Counting;
  }
  if (stored.empty()) return StoredTimerStart::Ready;
  const int order = servertime::CompareDateNumbers(store.GetInt(dateKey), today);
  if (order < 0) {
    log.Info("Day has passed");
    return StoredTimerStart::Ready;
  }
  if (order > 0) {
    log.Info("error with date");
    return StoredTimerStart::DateError;
  }
  log.Info("Same Day - configuring now");
  return StoredTimerStart::Counting;
}

}  // namespace hilo
