/*
 * Rewrites bytes for display by copying harmless stretches whole and spelling out the rest as
 * escapes. DecodeUtf8 decides how many bytes from 0x80 up belong together, so a sequence is kept
 * or escaped as a unit.
 */
#include "platform/text/terminal_text.h"

#include "platform/text/utf8.h"

namespace text {
namespace {

void AppendHexBytes(std::string_view bytes, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out->append("\\x");
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 0xF]);
  }
}

}  // namespace

void AppendForTerminal(std::string_view text, std::string* out, Backslash backslash) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b >= 0x20 && b < 0x7F && (b != '\\' || backslash == Backslash::kAsIs)) {
      ++at;
      continue;
    }
    size_t length = 1;
    // An ASCII byte that gets this far is a control, DEL or a backslash to be doubled, so it needs
    // escaping without a further test.
    bool escape = true;
    if (b >= 0x80) {
      const Utf8Char c = DecodeUtf8(text, at);
      length = c.length;
      escape = !c.valid || c.code_point <= 0x9F;
    }
    if (escape) {
      out->append(text, run, at - run);
      if (b == '\\') {
        out->append("\\\\");
      } else {
        // The raw bytes are shown, not the code point: U+009B becomes \xc2\x9b.
        AppendHexBytes(text.substr(at, length), out);
      }
      run = at + length;
    }
    at += length;
  }
  out->append(text, run, text.size() - run);
}

std::string ForTerminal(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  AppendForTerminal(text, &out, backslash);
  return out;
}

}  // namespace text
