/*
 * Turns outside text into the offer slots of one country, checking from the outside in.
 * ParseOfferDocument tests size and nesting on the raw text before the JSON reader sees it, then
 * hands each app to ReadApp, which takes its members one by one. Text that cannot be read as a
 * document gives nullopt; faults found later cost only the member or slot concerned, which keeps
 * its default. Notes on what was ignored go through Note into the caller's list.
 */
#include "offers/offer_document.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "offers/json_depth.h"

namespace hilo {

using json = nlohmann::json;

namespace {

// The list may be null, and it stops growing at 32 entries, so a badly broken document cannot fill
// memory with notes.
void Note(std::vector<std::string>* problems, std::string what) {
  if (problems && problems->size() < 32) problems->push_back(std::move(what));
}

std::string Text(const json& app, const char* member, const std::string& where, const OfferDocumentLimits& limits,
                 std::vector<std::string>* problems) {
  auto it = app.find(member);
  // A missing member is normal and leaves no note, unlike one of the wrong type or length.
  if (it == app.end()) return {};
  if (!it->is_string()) {
    Note(problems, where + "." + member + " is not text");
    return {};
  }
  const std::string& s = it->get_ref<const std::string&>();
  // Counts bytes, not characters, and a text of exactly the limit still passes. A longer one is
  // dropped whole, as a cut address would lead elsewhere.
  if (s.size() > limits.maxTextBytes) {
    Note(problems, where + "." + member + " is longer than " + std::to_string(limits.maxTextBytes) + " bytes");
    return {};
  }
  return s;
}

bool IsWebAddress(const std::string& url) {
  auto starts = [&](const char* p) { return url.rfind(p, 0) == 0; };
  return starts("http://") || starts("https://") || starts("/");
}

OfferSlot ReadApp(const json& app, const std::string& where, const OfferDocumentLimits& limits,
                  std::vector<std::string>* problems) {
  OfferSlot slot;
  if (!app.is_object()) {
    Note(problems, where + " is not an object");
    return slot;
  }
  slot.appName = Text(app, "appName", where, limits, problems);
  slot.packageId = Text(app, "packageId", where, limits, problems);
  slot.promotionalUrl = Text(app, "PromotionalUrl", where, limits, problems);
  slot.iconUrl = Text(app, "iconUrl", where, limits, problems);
  // Only web links leave the app: anything else (an intent, a file, script) is no offer.
  if (!slot.promotionalUrl.empty() && !IsWebAddress(slot.promotionalUrl)) {
    Note(problems, where + ".PromotionalUrl is not a web address");
    slot.promotionalUrl.clear();
  }
  if (!slot.iconUrl.empty() && !IsWebAddress(slot.iconUrl)) {
    Note(problems, where + ".iconUrl is not a web address");
    slot.iconUrl.clear();
  }
  if (auto it = app.find("stayTimeInSec"); it != app.end()) {
    // is_number_integer() is true for unsigned values too, so these are excluded here and
    // range-checked as uint64_t below; a huge one would not survive being read as int64_t. The
    // parser stores 30 as unsigned and -5 as signed, while 30.0 is a float and ends in the note.
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() >= INT32_MIN &&
        it->get<int64_t>() <= INT32_MAX)
      slot.stayTimeInSec = static_cast<int32_t>(it->get<int64_t>());
    else if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT32_MAX))
      slot.stayTimeInSec = static_cast<int32_t>(it->get<uint64_t>());
    else
      Note(problems, where + ".stayTimeInSec is not a 32-bit whole number");
  }
  if (auto it = app.find("isRegistrationRequired"); it != app.end()) {
    if (it->is_boolean())
      slot.isRegistrationRequired = it->get<bool>();
    else
      Note(problems, where + ".isRegistrationRequired is not true or false");
  }
  return slot;
}

}  // namespace

std::optional<std::vector<OfferSlot>> ParseOfferDocument(std::string_view text, const std::string& country,
                                                         std::vector<std::string>* problems,
                                                         const OfferDocumentLimits& limits) {
  if (text.size() > limits.maxDocumentBytes) {
    Note(problems, "document is larger than " + std::to_string(limits.maxDocumentBytes) + " bytes");
    return std::nullopt;
  }
  // JsonDepth stops at the first level past the limit, so with a limit of 16 a result of 17 means
  // "at least 17".
  if (JsonDepth(text, limits.maxDepth) > limits.maxDepth) {
    Note(problems, "document is nested deeper than " + std::to_string(limits.maxDepth));
    return std::nullopt;
  }
  // The last argument turns exceptions off, so broken text comes back as a discarded value to test
  // for.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    Note(problems, "document is not valid JSON");
    return std::nullopt;
  }
  std::vector<OfferSlot> slots;
  if (!doc.is_object()) {
    Note(problems, "document is not an object of countries");
    return slots;
  }
  auto it = doc.find(country);
  // A country that is not listed gives an empty list and no note, which callers can tell apart
  // from nullopt.
  if (it == doc.end()) return slots;
  if (!it->is_object()) {
    Note(problems, country + " is not an object of apps");
    return slots;
  }
  // The country's member count bounds how many of app0..app2 are read.
  const size_t n = std::min<size_t>(it->size(), 3);
  static const char* kMembers[3] = {"app0", "app1", "app2"};
  // The count includes members of any name: with only "app0" and "app2" it is 2, so app0 and an
  // empty slot for app1 are returned and app2 is not reached. The empty slot keeps later apps in
  // their own positions.
  for (size_t i = 0; i < n; ++i) {
    auto app = it->find(kMembers[i]);
    if (app == it->end()) {
      slots.emplace_back();
      continue;
    }
    slots.push_back(ReadApp(*app, country + "." + kMembers[i], limits, problems));
  }
  return slots;
}

}  // namespace hilo
