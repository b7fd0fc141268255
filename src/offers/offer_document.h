#pragma once
// The operator's offer document: one list of apps to install per country. Read by a plain
// function of the text so that a broken document can only ever mean "fewer offers".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hilo {

// One app slot of the offer page.
struct OfferSlot {
  std::string appName;
  std::string packageId;
  std::string promotionalUrl;  // "" means the slot is not available
  std::string iconUrl;
  int32_t stayTimeInSec = 0;
  bool isRegistrationRequired = false;
};

struct OfferDocumentLimits {
  size_t maxDocumentBytes = 1 << 20;
  size_t maxTextBytes = 2048;  // one member's text
  int maxDepth = 16;
};

// The slots the document lists for `country`: slots 2, 3 and 4 from the members "app0", "app1"
// and "app2", as many as the country object has members (at most three). A country that is not
// in the document, or whose value is not an object, lists none. A member that is missing or of
// the wrong type reads as absent text, 0 or false; a link or icon address that is not http(s)
// reads as absent. Null when the text is not valid JSON (or too large or deep to read), which
// means no slot at all, the preset one neither. `problems` collects what was ignored.
std::optional<std::vector<OfferSlot>> ParseOfferDocument(std::string_view text, const std::string& country,
                                                         std::vector<std::string>* problems = nullptr,
                                                         const OfferDocumentLimits& limits = {});

}  // namespace hilo
