#pragma once
// A paid-survey provider's SDK as the game sees it. The game works with three providers that are
// started differently and report in formats of their own; the offers feature has one adapter per
// provider that builds its start parameters and reads its reports. This interface only carries
// them: parameters as ordered key/value pairs, reports as the provider's own text.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hilo {

// Start parameters in the order they were set; a later value of a key replaces an earlier one.
using SurveyParameters = std::vector<std::pair<std::string, std::string>>;

struct SurveyEvent {
  enum class Kind {
    Opened,          // the provider's survey, wall or centre shows over the game
    Closed,          // and went away
    NotAvailable,    // nothing to show now
    NotEligible,     // no survey for this player
    Rejected,        // the player turned the survey down
    Completed,       // a survey was finished: `text` is the reward report in the provider's format
    PlacementReady,  // `text` is the placement record in the provider's format
    Availability,    // `text` is the provider's availability notice
  };
  Kind kind;
  std::string text;
};

const char* SurveyEventKindName(SurveyEvent::Kind kind);

class SurveyProvider {
 public:
  using Listener = std::function<void(const SurveyEvent&)>;
  virtual ~SurveyProvider() = default;

  virtual std::string Name() const = 0;
  // Initialises or configures the provider; it may be called again.
  virtual void Configure(const SurveyParameters& parameters) = 0;
  // Where events go, always on the main loop; null stops them.
  virtual void SetListener(Listener listener) = 0;
  // Asks for something to show (a placement by its identifier, "" for the provider's default);
  // answered by an event.
  virtual void Request(const std::string& placement) = 0;
  // Whether a survey can be shown at once (the providers that answer without a request).
  virtual bool IsSurveyAvailable() const = 0;
  virtual void Show(const std::string& placement) = 0;
  virtual void Hide() = 0;
};

inline const char* SurveyEventKindName(SurveyEvent::Kind kind) {
  switch (kind) {
    case SurveyEvent::Kind::Opened: return "opened";
    case SurveyEvent::Kind::Closed: return "closed";
    case SurveyEvent::Kind::NotAvailable: return "notAvailable";
    case SurveyEvent::Kind::NotEligible: return "notEligible";
    case SurveyEvent::Kind::Rejected: return "rejected";
    case SurveyEvent::Kind::Completed: return "completed";
    case SurveyEvent::Kind::PlacementReady: return "placementReady";
    case SurveyEvent::Kind::Availability: return "availability";
  }
  return "unknown";
}

}  // namespace hilo
