#pragma once
// The die's face table: which face a marker tag stands for when it touches the table.
#include <string>

namespace hilo {

// The face the round reads for a marker tag that touched the table; 0 for any other tag.
int DiceDotCountForTag(const std::string& tag);

}  // namespace hilo
