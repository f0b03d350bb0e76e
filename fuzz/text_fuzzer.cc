// libFuzzer target for the text rules: any bytes, as a name, must come out
// of the terminal form as valid UTF-8 without a control character and
// reversibly, and out of the JSON form as a literal that reads back to the
// same text (U+FFFD where it was not UTF-8); as a JSON line, the reader must
// fail cleanly or give a value whose JSON reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "movie_export/plist_json.h"
#include "platform/text/json_text.h"
#include "platform/text/terminal_text.h"
#include "platform/text/utf8.h"

namespace {

void CheckTerminalForm(std::string_view raw) {
  const std::string shown = text::ForTerminal(raw);
  if (!text::IsUtf8(shown)) std::abort();
  std::string back;
  for (size_t at = 0; at < shown.size();) {
    const text::Utf8Char c = text::DecodeUtf8(shown, at);
    if (c.code_point < 0x20 || (c.code_point >= 0x7f && c.code_point <= 0x9f)) std::abort();
    if (c.code_point == '\\') {
      if (shown.compare(at, 2, "\\\\") == 0) {
        back += '\\';
        at += 2;
      } else if (shown.compare(at, 2, "\\x") == 0 && at + 4 <= shown.size()) {
        back += static_cast<char>(std::strtol(std::string(shown.substr(at + 2, 2)).c_str(), nullptr, 16));
        at += 4;
      } else {
        std::abort();
      }
      continue;
    }
    back.append(shown, at, c.length);
    at += c.length;
  }
  if (back != raw) std::abort();
}

void CheckJsonForm(std::string_view raw) {
  const std::string json = text::JsonString(raw);
  if (!text::IsUtf8(json)) std::abort();
  size_t at = 0;
  std::string read;
  if (!text::ReadJsonString(json, &at, &read) || at != json.size() || read != text::ToValidUtf8(raw))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  CheckTerminalForm(raw);
  CheckJsonForm(raw);
  if (const std::optional<export_agent::Value> value = movie_export::ParseJson(raw)) {
    const std::string json = movie_export::ValueToJson(*value);
    if (!text::IsUtf8(json)) std::abort();
    // Our own output must read back; from there on the text is stable (the
    // first writing may still change it: an infinity becomes null, and a
    // null is left out when read).
    const std::optional<export_agent::Value> again = movie_export::ParseJson(json);
    if (!again) std::abort();
    const std::string json_again = movie_export::ValueToJson(*again);
    const std::optional<export_agent::Value> third = movie_export::ParseJson(json_again);
    if (!third || movie_export::ValueToJson(*third) != json_again) std::abort();
  }
  return 0;
}
