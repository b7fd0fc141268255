/*
 * Maps the provider's events to the reward centre's callbacks, passing the event text on unparsed
 * for rewards and availability. Each callback is tested first, because calling an empty
 * std::function throws.
 */
#include "offers/reward_center_adapter.h"

namespace hilo {

void RewardCenterAdapter::SetListener(Listener l) {
  provider_.SetListener([l = std::move(l)](const SurveyEvent& e) {
    switch (e.kind) {
      case SurveyEvent::Kind::Completed:
        if (l.reward) l.reward(e.text);
        break;
      case SurveyEvent::Kind::Opened:
        if (l.rewardCenterOpened) l.rewardCenterOpened();
        break;
      case SurveyEvent::Kind::Closed:
        if (l.rewardCenterClosed) l.rewardCenterClosed();
        break;
      case SurveyEvent::Kind::Availability:
        if (l.surveyAvailable) l.surveyAvailable(e.text);
        break;
      default:
        break;  // not this provider's
    }
  });
}

}  // namespace hilo
