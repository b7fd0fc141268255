#pragma once
// Offer documents and survey records come from outside: their nesting is measured on the raw
// text, so that a deeply nested one is refused before the JSON reader recurses into it.
#include <algorithm>
#include <string_view>

namespace hilo {

// Deepest nesting of objects and lists outside strings; stops counting past `limit`.
inline int JsonDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace hilo
