#include <gtest/gtest.h>

#include <string>

#include "server/rate_limit.h"

namespace hilo::server {
namespace {

// A caller at its limit must stay there however many other keys come and go: a table that
// forgot everyone when full let a caller reset its own throttle by spraying new keys.
TEST(RateLimiter, AThrottledKeyStaysThrottledWhileNewKeysFloodTheTable) {
  struct Case {
    const char* name;
    bool othersTakeATokenEach;  // draining buckets, or buckets as full as new ones
  };
  for (const Case c : {Case{"others only looked", false}, Case{"others each took one", true}}) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter(/*burst=*/2, /*perSecond=*/1e-9, /*maxKeys=*/64);
    ASSERT_TRUE(limiter.Take("attacker"));
    ASSERT_TRUE(limiter.Take("attacker"));
    ASSERT_FALSE(limiter.Take("attacker"));
    for (int i = 0; i < 64 * 20; ++i) {
      const std::string key = "spray-" + std::to_string(i);
      if (c.othersTakeATokenEach) {
        EXPECT_TRUE(limiter.Take(key));
      } else {
        EXPECT_TRUE(limiter.Has(key));
      }
    }
    EXPECT_FALSE(limiter.Has("attacker"));
    EXPECT_FALSE(limiter.Take("attacker"));
  }
}

}  // namespace
}  // namespace hilo::server
