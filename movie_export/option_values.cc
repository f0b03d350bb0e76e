/*
 * Turns option text into numbers in two layers: ParseDecimal and ParseDigits decide whether the
 * whole text is a number, and the public parsers add units, separators and ranges on top. Each
 * parser works on local variables and writes its result just before returning true, so a refused
 * value leaves the caller's default in place. Nothing is shared between calls, so they can be made
 * in any order.
 */
#include "movie_export/option_values.h"

#include <charconv>
#include <cmath>
#include <string>

namespace movie_export {
namespace {

// A plain decimal: digits with at most one '.', at least one digit. No sign,
// no exponent, no blanks.
bool ParseDecimal(std::string_view text, double* out) {
  if (text.empty()) return false;
  int dots = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  if (dots > 1 || digits == 0) return false;
  const std::string copy(text);
  char* end = nullptr;
  // strtod needs a terminated string, which a string_view does not promise, hence the copy. The
  // scan above has already shut out forms strtod would accept, such as "1e5", "inf" or hex.
  const double value = strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool ParseDigits(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads a minus sign and may stop early, so both the sign of the result and the end
  // position are checked; "12a" fails on the latter.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
  *out = value;
  return true;
}

}  // namespace

bool ParseSize(std::string_view text, int* width, int* height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  int64_t w = 0, h = 0;
  // A second "x" stays in the height text and fails there, as in "1x2x3".
  if (!ParsePositiveInt(text.substr(0, x), 16383, &w) || !ParsePositiveInt(text.substr(x + 1), 16383, &h)) {
    return false;
  }
  *width = int(w);
  *height = int(h);
  return true;
}

bool ParsePositiveInt(std::string_view text, int64_t max, int64_t* out) {
  int64_t value = 0;
  if (!ParseDigits(text, &value) || value <= 0 || value > max) return false;
  *out = value;
  return true;
}

bool ParsePositiveNumber(std::string_view text, double max, double* out) {
  double value = 0;
  if (!ParseDecimal(text, &value) || value <= 0 || value > max) return false;
  *out = value;
  return true;
}

bool ParseBitRate(std::string_view text, int64_t* bits_per_second) {
  if (text.empty()) return false;
  double scale = 1;
  switch (text.back()) {
    case 'k':
    case 'K':
      scale = 1e3;
      text.remove_suffix(1);
      break;
    case 'm':
    case 'M':
      scale = 1e6;
      text.remove_suffix(1);
      break;
    default:
      break;
  }
  double value = 0;
  if (!ParseDecimal(text, &value)) return false;
  // Rounding comes before the range check, so the limits apply to the stored number: "1.5M" gives
  // 1500000, while "7" is under 8 and refused.
  const double bits = std::round(value * scale);
  if (bits < 8 || bits / 8 > 2147483647.0) return false;
  *bits_per_second = int64_t(bits);
  return true;
}

bool ParseTime(std::string_view text, double* seconds) {
  // Split at ':' into at most three fields; only the last may have a fraction.
  std::string_view fields[3];
  int count = 0;
  for (;;) {
    const size_t colon = text.find(':');
    // Checked before the store, so a fourth field never writes past the array.
    if (count == 3) return false;
    fields[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  double total = 0;
  for (int i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    double value = 0;
    if (last) {
      if (!ParseDecimal(fields[i], &value)) return false;
      if (count > 1 && (value >= 60 || fields[i].find('.') == 1 || fields[i].size() < 2)) return false;
    } else {
      int64_t whole = 0;
      if (!ParseDigits(fields[i], &whole)) return false;
      if (i > 0 && (whole >= 60 || fields[i].size() != 2)) return false;
      value = double(whole);
    }
    // Each further field moves the earlier ones up by sixty: "1:02:03.5" runs 1, 62, 3723.5. The
    // first field has no upper limit, so "90:00" is 5400.
    total = total * 60 + value;
  }
  *seconds = total;
  return true;
}

}  // namespace movie_export
