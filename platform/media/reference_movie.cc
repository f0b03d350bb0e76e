#include "platform/media/reference_movie.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
}

#include "platform/media/media_log.h"

namespace media {
namespace {

constexpr char kSignature[] = "ffconcat version 1.0";
constexpr char kSpaceChars[] = " \t\r\n";

struct AvFree {
  void operator()(char* p) const { av_free(p); }
};
using AvString = std::unique_ptr<char, AvFree>;

// The next whitespace-separated word, advancing the cursor past it.
std::string Keyword(const char** cursor) {
  *cursor += strspn(*cursor, kSpaceChars);
  const size_t n = strcspn(*cursor, kSpaceChars);
  std::string word(*cursor, n);
  *cursor += n;
  return word;
}

bool AtEnd(const char* cursor) { return cursor[strspn(cursor, kSpaceChars)] == '\0'; }

bool IsUrl(const std::string& s) {
  // scheme ":" with a scheme of letters, digits, '+', '-', '.': FFmpeg
  // treats it as a protocol.
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// A time argument in FFmpeg's duration syntax; false when malformed or
// negative.
bool ParseTime(const char** cursor, int64_t* us) {
  AvString token(av_get_token(cursor, kSpaceChars));
  if (!token || !*token) return false;
  int64_t value;
  if (av_parse_time(&value, token.get(), 1) < 0 || value < 0) return false;
  *us = value;
  return true;
}

// Quotes for av_get_token: inside single quotes everything is literal, so a
// quote itself is closed, escaped and reopened.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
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
  return size == n || strchr(kSpaceChars, char(data[n])) != nullptr;
}

Status ParseConcatScript(const uint8_t* data, size_t size, bool local_only,
                         std::vector<ConcatSegment>* segments) {
  segments->clear();
  // A NUL inside would end the text early for the C string functions; such
  // bytes are not a script.
  if (std::memchr(data, 0, size)) return kNotAMovie;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t line_start = 0;
  int line_number = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    ++line_number;
    const char* cursor = line.c_str();
    const std::string keyword = Keyword(&cursor);
    if (line_number == 1) {
      // IsConcatScript has checked the signature; nothing may follow it.
      if (keyword != "ffconcat" || Keyword(&cursor) != "version" || Keyword(&cursor) != "1.0" ||
          !AtEnd(cursor)) {
        return kNotAMovie;
      }
      continue;
    }
    if (keyword.empty() || keyword[0] == '#') continue;
    if (keyword == "file") {
      AvString token(av_get_token(&cursor, kSpaceChars));
      if (!token || !*token || !AtEnd(cursor)) {
        LogMediaError("reference: line " + std::to_string(line_number) + ": malformed file line");
        return kNotAMovie;
      }
      const std::string path = token.get();
      if (IsUrl(path)) {
        if (local_only || path.rfind("file:", 0) == 0) {
          LogMediaError("reference: not a local file: " + path);
          return kCannotResolveDataRef;
        }
      } else if (!IsLocalMediaFile(path.c_str())) {
        LogMediaError("reference: no such local file: " + path);
        return kCannotResolveDataRef;
      }
      segments->push_back(ConcatSegment{path});
      continue;
    }
    if (segments->empty()) {
      LogMediaError("reference: line " + std::to_string(line_number) + ": " + keyword + " before any file");
      return kNotAMovie;
    }
    ConcatSegment& segment = segments->back();
    int64_t* field;
    if (keyword == "inpoint") {
      field = &segment.inpoint_us;
    } else if (keyword == "outpoint") {
      field = &segment.outpoint_us;
    } else if (keyword == "duration") {
      field = &segment.duration_us;
    } else {
      LogMediaError("reference: line " + std::to_string(line_number) +
                    ": directive not accepted: " + keyword);
      return kNotAMovie;
    }
    if (!ParseTime(&cursor, field) || !AtEnd(cursor)) {
      LogMediaError("reference: line " + std::to_string(line_number) + ": malformed time");
      return kNotAMovie;
    }
  }
  if (segments->empty()) return kNotAMovie;
  for (const ConcatSegment& s : *segments) {
    if (s.inpoint_us >= 0 && s.outpoint_us >= 0 && s.outpoint_us <= s.inpoint_us) {
      LogMediaError("reference: outpoint not after inpoint: " + s.path);
      return kNotAMovie;
    }
  }
  return kNoErr;
}

std::string WriteConcatScript(const std::vector<ConcatSegment>& segments) {
  std::string out = std::string(kSignature) + "\n";
  auto time_line = [&out](const char* keyword, int64_t us) {
    if (us < 0) return;
    out += keyword;
    out += " " + std::to_string(us) + "us\n";
  };
  for (const ConcatSegment& s : segments) {
    out += "file " + Quote(s.path) + "\n";
    time_line("inpoint", s.inpoint_us);
    time_line("outpoint", s.outpoint_us);
    time_line("duration", s.duration_us);
  }
  return out;
}

}  // namespace media
