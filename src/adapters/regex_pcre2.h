#pragma once
#include <memory>

#include "platform/regex.h"

namespace hilo {

// PCRE2 in UTF mode with Unicode properties.
std::unique_ptr<RegexEngine> MakePcre2RegexEngine();

}  // namespace hilo
