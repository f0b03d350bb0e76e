/*
 * Makes a name a single path component: "a/b" gives "a-b", ".." gives "-".
 */
#include "platform/media/source_name.h"

namespace media {

std::string SafeSourceName(std::string name) {
  if (name.empty()) return kUntitled;
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "-";
  return name;
}

}  // namespace media
