#pragma once
// Native ads: MyNativeAdsScript sits on a holder object and keeps a native ad showing in it while
// the holder is visible; MyNativeAdsShowingScript hides a holder when its screen starts.
#include <cstdint>
#include <string>

#include "runtime/component.h"

namespace hilo {

class MyNativeAdsScript : public Component {
 public:
  void OnCreated() override;
  void OnUpdate() override;
  void OnDestroyed() override;

  bool refreshLoop = true;
  int32_t NativeAdRefreshSeconds = 0;

 private:
  void OnHolderShown();
  void OnHolderHidden();
  Task StartRefreshing();
  Task NativeAdRefresh();

  bool shown_ = false;
};

class MyNativeAdsShowingScript : public Component {
 public:
  void OnStart() override;

  Object* nativeAdHolder = nullptr;
};

}  // namespace hilo
