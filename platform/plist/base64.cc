#include "platform/plist/base64.h"

namespace plist {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding tables: kDecode[k][c] is the sextet of character c already shifted
// into place for position k of a group (18, 12, 6 or 0 bits), so a whole
// group decodes with four loads and three ORs. Characters that are not in
// the alphabet carry kNotSextet, which survives the ORs and sends the group
// to the careful path; the class bits tell that path what the character is.
constexpr uint32_t kNotSextet = 1u << 24;
constexpr uint32_t kSkip = 1u << 25;  // whitespace
constexpr uint32_t kPad = 1u << 26;   // '='

struct DecodeTables {
  uint32_t shifted[4][256];
};

constexpr DecodeTables MakeDecodeTables() {
  DecodeTables t{};
  for (auto& row : t.shifted) {
    for (uint32_t& entry : row) entry = kNotSextet;
  }
  for (uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    t.shifted[0][c] = v << 18;
    t.shifted[1][c] = v << 12;
    t.shifted[2][c] = v << 6;
    t.shifted[3][c] = v;
  }
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) {
    for (auto& row : t.shifted) row[c] = kNotSextet | kSkip;
  }
  for (auto& row : t.shifted) row[static_cast<unsigned char>('=')] = kNotSextet | kPad;
  return t;
}

constexpr DecodeTables kDecode = MakeDecodeTables();

inline void Put3(uint32_t v, uint8_t* o) {
  o[0] = static_cast<uint8_t>(v >> 16);
  o[1] = static_cast<uint8_t>(v >> 8);
  o[2] = static_cast<uint8_t>(v);
}

}  // namespace

void AppendBase64(const uint8_t* bytes, size_t length, std::string* out) {
  const size_t start = out->size();
  out->resize(start + Base64EncodedLength(length));
  char* o = out->data() + start;
  size_t i = 0;
  for (; i + 3 <= length; i += 3, o += 4) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  const size_t rest = length - i;
  if (rest == 0) return;
  const uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
  o[0] = kAlphabet[v >> 18];
  o[1] = kAlphabet[(v >> 12) & 63];
  o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  o[3] = '=';
}

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  const auto& t = kDecode.shifted;
  // Upper bound of the output: whitespace only makes it smaller.
  out->resize((text.size() + 3) / 4 * 3);
  uint8_t* const begin_out = out->data();
  uint8_t* o = begin_out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();

  for (;;) {
    // Fast path: four alphabet characters in a row.
    while (end - p >= 4) {
      const uint32_t v = t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
      if (v & kNotSextet) break;
      Put3(v, o);
      o += 3;
      p += 4;
    }
    // Careful path: assemble one group, skipping whitespace, up to the end,
    // the padding or a character outside the alphabet.
    uint32_t group = 0;
    int n = 0;
    while (p < end && n < 4) {
      const uint32_t c = t[3][*p];
      if (!(c & kNotSextet)) {
        group |= c << (18 - 6 * n);
        ++n;
      } else if (!(c & kSkip)) {
        break;
      }
      ++p;
    }
    if (n == 4) {
      Put3(group, o);
      o += 3;
      continue;
    }
    if (p < end && !(t[3][*p] & kPad)) return false;  // not Base64
    if (n == 1) return false;                         // 6 bits cannot make a byte
    if (n == 0) {
      if (p < end) return false;  // padding without a group to complete
      break;
    }
    // A final group of 2 or 3 characters: 1 or 2 bytes.
    o[0] = static_cast<uint8_t>(group >> 16);
    if (n == 3) o[1] = static_cast<uint8_t>(group >> 8);
    o += n - 1;
    if (p < end) {
      // Padding, if present, must complete the group and end the text.
      int pads = 0;
      for (; p < end; ++p) {
        const uint32_t c = t[3][*p];
        if (c & kPad) {
          ++pads;
        } else if (!(c & kSkip)) {
          return false;
        }
      }
      if (pads != 4 - n) return false;
    }
    break;
  }
  out->resize(static_cast<size_t>(o - begin_out));
  return true;
}

}  // namespace plist
