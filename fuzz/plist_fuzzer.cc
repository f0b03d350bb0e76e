// libFuzzer target for the XML property-list reader: any input must either
// fail cleanly or give a value that the writer serialises (or refuses) and
// that, once written, reads back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/plist/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  plist::ValuePtr v = plist::ReadXml(data, size, &error);
  if (!v) return 0;
  std::string xml;
  // The reader accepts strings the writer refuses (invalid UTF-8, control
  // characters from character references), so a refusal is no fault.
  if (!plist::WriteXml(*v, &xml, &error)) return 0;
  plist::ValuePtr again = plist::ReadXml(xml.data(), xml.size(), &error);
  if (!again) std::abort();  // our own output must read back
  std::string xml_again;
  if (!plist::WriteXml(*again, &xml_again, &error) || xml_again != xml) std::abort();
  return 0;
}
