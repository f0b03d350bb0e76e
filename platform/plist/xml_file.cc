// Property-list files: the XML form of xml.h, read and written whole.

#include "platform/files/output_file.h"
#include "platform/files/read_file.h"
#include "platform/plist/xml.h"

namespace plist {
namespace {

bool SetError(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

bool WriteDictionaryFile(const std::string& path, const Dictionary& d, std::string* error,
                         files::DirectoryTrust trust) {
  std::string xml;
  // The whole document is built in memory first, so a value that cannot be written fails before
  // the file at path is touched.
  if (!WriteXml(d, &xml, error)) return false;
  std::string why;
  if (files::WriteWholeFile(path, xml, trust, &why) != 0) return SetError(error, why);
  return true;
}

DictionaryPtr ReadDictionaryFile(const std::string& path, std::string* error, const files::ReadKind& kind) {
  std::string bytes, why;
  if (files::ReadFile(path, kind, &bytes, &why) != files::ReadResult::kRead) {
    SetError(error, why);
    return nullptr;
  }
  // Parsing overwrites bytes, a local buffer that nothing reads afterwards, which saves the copy
  // ReadXml makes.
  DictionaryPtr d = ReadXmlDictionaryInPlace(bytes.data(), bytes.size(), error);
  // The parser knows no file name, so zero bytes of input report path followed by ": ReadXml:
  // empty input".
  if (!d && error) *error = path + ": " + *error;
  return d;
}

}  // namespace plist
