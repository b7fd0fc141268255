/*
 * Translates a marker tag into a face value through a fixed table, built once on the first call.
 */
#include "dice/die_faces.h"

#include <map>

namespace hilo {

int DiceDotCountForTag(const std::string& tag) {
  // The digit in a tag is not its face: "DiceSide1" gives 2 and "DiceSide4" gives 6.
  static const std::map<std::string, int> kFaces = {{"DiceSide1", 2}, {"DiceSide2", 1}, {"DiceSide3", 5},
                                                    {"DiceSide4", 6}, {"DiceSide5", 3}, {"DiceSide6", 4}};
  auto it = kFaces.find(tag);
  return it == kFaces.end() ? 0 : it->second;
}

}  // namespace hilo
