// The XML property-list writer. The layout it produces is described in
// xml.h; this file adds how text is checked and escaped.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

#include "platform/plist/base64.h"
#include "platform/plist/xml.h"
#include "platform/plist/xml_chars.h"

namespace plist {
namespace {

// Byte classes for text scanning. Plain bytes are copied in runs; the rest
// is looked at one by one.
enum ByteClass : uint8_t {
  kPlain,    // printable ASCII, tab, line feed
  kEscape,   // & < > and carriage return
  kControl,  // C0 control characters XML 1.0 cannot carry
  kLead,     // first byte of a multi-byte UTF-8 sequence, or an invalid byte
};

struct ByteClasses {
  ByteClass of[256];
};

constexpr ByteClasses MakeByteClasses() {
  ByteClasses t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t.of[c] = kLead;
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      t.of[c] = kControl;
    } else {
      t.of[c] = kPlain;
    }
  }
  for (unsigned char c : {'&', '<', '>', '\r'}) t.of[c] = kEscape;
  return t;
}

constexpr ByteClasses kClasses = MakeByteClasses();

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  bool WriteValue(const Value& v, int depth);
  const std::string& error() const { return error_; }

 private:
  void Put(std::string_view s) { out_->append(s); }
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool PutText(std::string_view text, const char* what);
  bool PutDate(double seconds_since_2001);
  void PutReal(double v);

  std::string* out_;
  std::string error_;
};

// Appends text with &, < and > escaped. A carriage return is written as a
// character reference because XML readers turn a literal one into a line
// feed.
bool Writer::PutText(std::string_view text, const char* what) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;  // start of the pending run of bytes copied as they are
  size_t i = 0;
  while (i < n) {
    const ByteClass k = kClasses.of[s[i]];
    if (k == kPlain) {
      ++i;
      continue;
    }
    if (k == kLead) {
      const size_t len = XmlCharLength(text, i);
      if (len == 0) {
        return Fail(std::string(what) + " holds invalid UTF-8 or a character XML cannot carry at byte " +
                    std::to_string(i));
      }
      i += len;
      continue;
    }
    if (k == kControl) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", s[i]);
      return Fail(std::string(what) + " holds control character " + code + " at byte " + std::to_string(i));
    }
    out_->append(text.data() + run, i - run);
    switch (s[i]) {
      case '&':
        Put("&amp;");
        break;
      case '<':
        Put("&lt;");
        break;
      case '>':
        Put("&gt;");
        break;
      default:
        Put("&#13;");
        break;
    }
    run = ++i;
  }
  out_->append(text.data() + run, n - run);
  return true;
}

// Shortest text that reads back to the same double.
void Writer::PutReal(double v) {
  if (std::isnan(v)) return Put("nan");
  if (std::isinf(v)) return Put(v > 0 ? "inf" : "-inf");
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, static_cast<size_t>(r.ptr - buf));
}

// YYYY-MM-DDTHH:MM:SSZ in UTC, the seconds rounded down to a whole second.
bool Writer::PutDate(double seconds_since_2001) {
  // 0001-01-01 and 9999-12-31T23:59:59, relative to 2001-01-01.
  constexpr double kFirst = -63113904000.0;
  constexpr double kLast = 252423993599.0;
  const double whole = std::floor(seconds_since_2001);
  if (!(whole >= kFirst && whole <= kLast)) return Fail("date outside the years 1 to 9999");
  const auto total = static_cast<int64_t>(whole);
  int64_t days = total / 86400;
  int64_t second_of_day = total % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Civil date from a day count (proleptic Gregorian), counted from
  // 0000-03-01 so that the leap day ends each 4-year cycle.
  constexpr int64_t kDays2001From0000March = 730791;
  const int64_t z = days + kDays2001From0000March;
  const int64_t era = z / 146097;  // z >= 0 for every year we accept
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[32];
  const int len =
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year),
                    static_cast<int>(month), static_cast<int>(day), static_cast<int>(second_of_day / 3600),
                    static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
  out_->append(buf, static_cast<size_t>(len));
  return true;
}

bool Writer::WriteValue(const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::kDictionary: {
      if (depth >= kMaxDepth) return Fail("containers nested deeper than " + std::to_string(kMaxDepth));
      const auto& entries = static_cast<const Dictionary&>(v).entries();
      if (entries.empty()) {
        Put("<dict/>");
        return true;
      }
      Put("<dict>");
      for (const auto& [key, value] : entries) {
        Put("<key>");
        if (!PutText(key, "key")) return false;
        Put("</key>");
        if (!value) return Fail("no value under a key");
        if (!WriteValue(*value, depth + 1)) return false;
      }
      Put("</dict>");
      return true;
    }
    case Kind::kArray: {
      if (depth >= kMaxDepth) return Fail("containers nested deeper than " + std::to_string(kMaxDepth));
      const auto& items = static_cast<const Array&>(v).items();
      if (items.empty()) {
        Put("<array/>");
        return true;
      }
      Put("<array>");
      for (const auto& item : items) {
        if (!item) return Fail("no value in an array slot");
        if (!WriteValue(*item, depth + 1)) return false;
      }
      Put("</array>");
      return true;
    }
    case Kind::kString:
      Put("<string>");
      if (!PutText(static_cast<const String&>(v).text(), "string")) return false;
      Put("</string>");
      return true;
    case Kind::kNumber: {
      const auto& n = static_cast<const Number&>(v);
      if (n.is_float()) {
        Put("<real>");
        PutReal(n.float_value());
        Put("</real>");
      } else {
        char buf[24];
        auto r = n.number_kind() == NumberKind::kUInt64 ? std::to_chars(buf, buf + sizeof buf, n.uint_value())
                                                        : std::to_chars(buf, buf + sizeof buf, n.int_value());
        Put("<integer>");
        out_->append(buf, static_cast<size_t>(r.ptr - buf));
        Put("</integer>");
      }
      return true;
    }
    case Kind::kData: {
      const auto& bytes = static_cast<const Data&>(v).bytes();
      Put("<data>");
      AppendBase64(bytes.data(), bytes.size(), out_);
      Put("</data>");
      return true;
    }
    case Kind::kBoolean:
      Put(static_cast<const Boolean&>(v).value() ? "<true/>" : "<false/>");
      return true;
    case Kind::kDate:
      Put("<date>");
      if (!PutDate(static_cast<const Date&>(v).seconds_since_2001())) return false;
      Put("</date>");
      return true;
  }
  return Fail("value of unknown kind");
}

}  // namespace

bool WriteXml(const Value& v, std::string* out, std::string* error) {
  out->clear();
  Writer writer(out);
  // Running out of memory is one more reason the text cannot be had.
  try {
    out->reserve(256);
    out->append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n");
    if (!writer.WriteValue(v, 0)) {
      out->clear();
      if (error) *error = "WriteXml: " + writer.error();
      return false;
    }
    out->append("\n</plist>\n");
  } catch (const std::bad_alloc&) {
    std::string().swap(*out);
    if (error) *error = "WriteXml: out of memory";
    return false;
  }
  return true;
}

}  // namespace plist
