/*
 * Reads and writes the text form of a reference movie. ParseConcatScript goes through the bytes
 * line by line, takes the directive with Keyword and its argument with Word or ParseTime, and
 * fills one ConcatSegment per file line; the time lines after it set that segment's fields. Checks
 * that compare two times wait until the whole text is read. WriteConcatScript goes the other way:
 * Quote and Seconds produce text that Word and ParseTime turn back into the same values.
 */
#include "platform/media/reference_movie.h"

#include <sys/stat.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace media {
namespace {

constexpr char kSignature[] = "ffconcat version 1.0";
constexpr char kSpaceChars[] = " \t\r\n";
constexpr int64_t kMicrosecondsPerSecond = 1000000;

bool IsSpace(char c) { return c != '\0' && std::strchr(kSpaceChars, c) != nullptr; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The next blank-separated keyword, advancing the cursor past it.
std::string Keyword(const char** cursor) {
  *cursor += strspn(*cursor, kSpaceChars);
  const size_t n = strcspn(*cursor, kSpaceChars);
  std::string word(*cursor, n);
  *cursor += n;
  return word;
}

bool AtEnd(const char* cursor) { return cursor[strspn(cursor, kSpaceChars)] == '\0'; }

// The next word with its quoting undone: inside single quotes everything is
// literal, outside them a backslash makes the next character literal, and a
// blank outside both ends the word.
std::string Word(const char** cursor) {
  const char* p = *cursor + strspn(*cursor, kSpaceChars);
  std::string out;
  // Blanks are left to trim only when a quote is never closed: 'a b followed by two blanks gives a
  // b, while a closed 'a ' keeps its blank.
  size_t kept = 0;  // characters that trailing blanks never take back
  while (*p && !IsSpace(*p)) {
    const char c = *p++;
    if (c == '\\' && *p) {
      out += *p++;
      kept = out.size();
    } else if (c == '\'') {
      while (*p && *p != '\'') out += *p++;
      if (*p) {
        ++p;
        kept = out.size();
      }
    } else {
      out += c;
    }
  }
  while (out.size() > kept && IsSpace(out.back())) out.pop_back();
  *cursor = p;
  return out;
}

// Up to max_digits digits (at least one) as a number no greater than max.
bool Digits(const char** p, int max_digits, int64_t max, int64_t* value) {
  const char* q = *p;
  int64_t v = 0;
  for (int i = 0; i < max_digits && IsDigit(*q); ++i, ++q) {
    const int digit = *q - '0';
    // Tested before multiplying, so v can neither overflow nor pass max: with max 59, 5 then 9
    // gives 59, but 6 then 0 is refused because 6 is above (59 - 0) / 10 = 5.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (q == *p) return false;
  *p = q;
  *value = v;
  return true;
}

// HH:MM:SS (hours = true) or MM:SS, in whole seconds.
bool Clock(const char** p, bool hours, int64_t* seconds) {
  // Works on a copy, so a failed try leaves *p where it was and ParseTime can try the next form on
  // the same text.
  const char* q = *p;
  int64_t h = 0, m = 0, s = 0;
  if (hours && !(Digits(&q, 10, INT32_MAX, &h) && *q++ == ':')) return false;
  if (!Digits(&q, 2, 59, &m) || *q++ != ':' || !Digits(&q, 2, 59, &s)) return false;
  *p = q;
  *seconds = (h * 60 + m) * 60 + s;
  return true;
}

bool IsUrl(const std::string& s) {
  // scheme ":" with a scheme of letters, digits, '+', '-', '.': FFmpeg
  // treats it as a protocol.
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  // A slash before the colon rules a scheme out, so /a:b is a path and http:x is a URL.
  for (size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// A time in the form the header describes; false when malformed, out of
// range or negative.
bool ParseTime(const char** cursor, int64_t* us) {
  const std::string token = Word(cursor);
  const char* p = token.c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  int64_t whole = 0;
  // The longest form goes first: 1:30 fails as HH:MM:SS for want of a second colon, then reads as
  // MM:SS, 90 seconds. A plain 90 fails both clock forms and falls to Digits.
  if (!Clock(&p, true, &whole) && !Clock(&p, false, &whole) && !Digits(&p, 19, INT64_MAX, &whole)) {
    return false;
  }
  int64_t fraction = 0;  // microseconds
  if (*p == '.') {
    ++p;
    // Six digits count, the first worth 100000, so .05 adds 50000; later digits are skipped, not
    // rounded.
    for (int64_t digit = 100000; digit >= 1 && IsDigit(*p); digit /= 10, ++p) fraction += digit * (*p - '0');
    while (IsDigit(*p)) ++p;
  }
  int64_t unit = kMicrosecondsPerSecond;
  if (p[0] == 'm' && p[1] == 's') {
    unit = 1000;
    // The fraction was read as parts of a second, so it is scaled to the unit: 1.5ms gives 500000
    // / 1000 = 500, in all 1 * 1000 + 500 = 1500 microseconds.
    fraction /= 1000;
    p += 2;
  } else if (p[0] == 'u' && p[1] == 's') {
    unit = 1;
    fraction = 0;
    p += 2;
  } else if (*p == 's') {
    ++p;
  }
  // Left-over characters fail the whole word, and the division keeps whole * unit + fraction
  // within int64_t.
  if (*p || whole > (INT64_MAX - fraction) / unit) return false;
  const int64_t value = whole * unit + fraction;
  // -0 passes as 0. Other negative values are refused, which leaves -1 free to mean "not given" in
  // ConcatSegment.
  if (negative && value != 0) return false;
  *us = value;
  return true;
}

// Quoted so that Word gives it back: inside single quotes everything is
// literal, so a quote itself is closed, escaped and reopened.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // So a'b is written 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// Seconds in the shortest decimal form that keeps every microsecond.
std::string Seconds(int64_t us) {
  std::string out = std::to_string(us / kMicrosecondsPerSecond);
  // Zero padding keeps each digit in its place: 50000 becomes 050000, then .05. A zero fraction is
  // left out, so the trimming loop always meets a digit other than 0.
  if (const int64_t fraction = us % kMicrosecondsPerSecond) {
    char digits[8];
    snprintf(digits, sizeof digits, "%06" PRId64, fraction);
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

Status Fail(Status status, std::string* why, const std::string& text) {
  if (why) *why = "reference: " + text;
  return status;
}

}  // namespace

bool IsLocalMediaFile(const char* path) {
  if (!path || path[0] != '/') return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsConcatScript(const uint8_t* data, size_t size) {
  const size_t n = sizeof kSignature - 1;
  if (size < n || std::memcmp(data, kSignature, n) != 0) return false;
  // A longer version such as 1.05 fails on the byte after the signature.
  return size == n || strchr(kSpaceChars, char(data[n])) != nullptr;
}

Status ParseConcatScript(const uint8_t* data, size_t size, bool local_only,
                         std::vector<ConcatSegment>* segments, std::string* why) {
  segments->clear();
  // A NUL inside would end the text early for the C string functions; such
  // bytes are not a script.
  if (std::memchr(data, 0, size)) return Fail(kNotAMovie, why, "a NUL byte in the text");
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t line_start = 0;
  int line_number = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    ++line_number;
    const std::string at = "line " + std::to_string(line_number) + ": ";
    const char* cursor = line.c_str();
    const std::string keyword = Keyword(&cursor);
    if (line_number == 1) {
      // IsConcatScript has checked the signature; nothing may follow it.
      if (keyword != "ffconcat" || Keyword(&cursor) != "version" || Keyword(&cursor) != "1.0" ||
          !AtEnd(cursor)) {
        return Fail(kNotAMovie, why, at + "not the signature line");
      }
      continue;
    }
    if (keyword.empty() || keyword[0] == '#') continue;
    if (keyword == "file") {
      const std::string path = Word(&cursor);
      if (path.empty() || !AtEnd(cursor)) return Fail(kNotAMovie, why, at + "malformed file line");
      if (IsUrl(path)) {
        // file: is refused even where other protocols are let through, so a local file can be
        // named only by its plain path, which is checked below.
        if (local_only || path.rfind("file:", 0) == 0) {
          return Fail(kCannotResolveDataRef, why, "not a local file: " + path);
        }
      } else if (!IsLocalMediaFile(path.c_str())) {
        return Fail(kCannotResolveDataRef, why, "no such local file: " + path);
      }
      segments->push_back(ConcatSegment{path});
      continue;
    }
    if (segments->empty()) return Fail(kNotAMovie, why, at + keyword + " before any file");
    ConcatSegment& segment = segments->back();
    int64_t* field;
    if (keyword == "inpoint") {
      field = &segment.inpoint_us;
    } else if (keyword == "outpoint") {
      field = &segment.outpoint_us;
    } else if (keyword == "duration") {
      field = &segment.duration_us;
    } else if (keyword == "from") {
      field = &segment.from_us;
    } else if (keyword == "to") {
      field = &segment.to_us;
    } else {
      return Fail(kNotAMovie, why, at + "directive not accepted: " + keyword);
    }
    // A directive given twice for one segment overwrites the first value.
    if (!ParseTime(&cursor, field) || !AtEnd(cursor)) return Fail(kNotAMovie, why, at + "malformed time");
  }
  if (segments->empty()) return Fail(kNotAMovie, why, "no file");
  // The directives may come in any order, so pairs are compared only now; equal times are refused
  // too, as they would leave an empty segment.
  for (const ConcatSegment& s : *segments) {
    if (s.inpoint_us >= 0 && s.outpoint_us >= 0 && s.outpoint_us <= s.inpoint_us) {
      return Fail(kNotAMovie, why, "outpoint not after inpoint: " + s.path);
    }
    if (s.on_movie_time_line() && (s.inpoint_us >= 0 || s.outpoint_us >= 0 || s.duration_us >= 0)) {
      return Fail(kNotAMovie, why, "from or to with inpoint, outpoint or duration: " + s.path);
    }
    if (s.from_us >= 0 && s.to_us >= 0 && s.to_us <= s.from_us) {
      return Fail(kNotAMovie, why, "to not after from: " + s.path);
    }
  }
  return kNoErr;
}

bool CanNameInReference(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (char c : path) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative and count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string WriteConcatScript(const std::vector<ConcatSegment>& segments) {
  std::string out = std::string(kSignature) + "\n";
  auto time_line = [&out](const char* keyword, int64_t us) {
    // Negative means not given: no line is written, and parsing yields -1 again.
    if (us >= 0) out += std::string(keyword) + " " + Seconds(us) + "\n";
  };
  for (const ConcatSegment& s : segments) {
    out += "file " + Quote(s.path) + "\n";
    time_line("inpoint", s.inpoint_us);
    time_line("outpoint", s.outpoint_us);
    time_line("duration", s.duration_us);
    time_line("from", s.from_us);
    time_line("to", s.to_us);
  }
  return out;
}

}  // namespace media
