// The XML property-list reader: pugixml builds the element tree in the
// buffer it is given, this file turns it into values and enforces what
// xml.h promises to reject.

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "platform/plist/base64.h"
#include "platform/plist/read_budget.h"
#include "platform/plist/xml.h"
#include "platform/plist/xml_text.h"

namespace plist {
namespace {

// Whitespace-only text is kept (parse_ws_pcdata) so that <string> </string>
// reads as a blank; the indentation between elements that this also keeps
// is skipped below. The first text of an element lives in the element
// itself (parse_embed_pcdata), which saves a tree node for every leaf.
// References are left as written and expanded here (no parse_escapes), so
// that a forbidden one is refused instead of cutting the text short; a
// DOCTYPE is skipped, never interpreted. parse_fragment keeps text outside
// the root element, which a document must not have.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata |
                                   pugi::parse_embed_pcdata | pugi::parse_declaration | pugi::parse_fragment;

// What building one value costs at most, beyond its text or bytes: the
// object with its reference count and the allocator's overhead, and its
// slot in an array (with the slack of the array's growth). A dictionary
// entry adds its map node. Text longer than the in-object buffer of a
// std::string is charged as well.
constexpr size_t kValueCost = 128;
constexpr size_t kEntryCost = 96;
constexpr size_t kInlineText = 15;
constexpr size_t kHeapTextCost = 32;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

bool IsBlank(const char* s) {
  for (; *s; ++s) {
    if (!IsXmlSpace(*s)) return false;
  }
  return true;
}

// Decimal with an optional sign, or 0x/0X hexadecimal without one. The
// value must fit in 64 signed bits, or, when it is not negative, in 64
// unsigned bits (*is_unsigned then tells that it is above the signed
// range). Surrounding whitespace is allowed.
bool ParseInteger(std::string_view s, int64_t* out, bool* is_unsigned) {
  s = Trim(s);
  bool negative = false;
  bool sign = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    sign = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (!sign && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // from_chars on an unsigned type takes digits only: no second sign.
  uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  *is_unsigned = false;
  if (negative) {
    if (magnitude > kMaxPositive + 1) return false;
    // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
    *out = static_cast<int64_t>(~magnitude + 1);
  } else {
    *is_unsigned = magnitude > kMaxPositive;
    *out = static_cast<int64_t>(magnitude);
  }
  return true;
}

// Decimal or exponent notation with an optional sign, and the special
// values nan, inf and infinity in any letter case.
bool ParseReal(std::string_view s, double* out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return false;
  }
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Days from 2001-01-01 to the given proleptic Gregorian date.
int64_t DaysFrom2001(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  constexpr int64_t kDays2001From0000March = 730791;
  return era * 146097 + doe - kDays2001From0000March;
}

// YYYY-MM-DDTHH:MM:SSZ, UTC.
bool ParseDate(std::string_view s, double* seconds_since_2001) {
  s = Trim(s);
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  auto field = [&](size_t at, size_t width) {
    int64_t v = 0;
    for (size_t i = at; i < at + width; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int64_t year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int64_t hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  *seconds_since_2001 =
      static_cast<double>(DaysFrom2001(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
  return true;
}

class Reader {
 public:
  explicit Reader(ReadBudget* budget) : budget_(budget) {}
  ValuePtr ReadDocument(const pugi::xml_document& doc);
  const std::string& error() const { return error_; }

 private:
  ValuePtr Convert(pugi::xml_node e, int depth);
  ValuePtr ConvertDictionary(pugi::xml_node e, int depth);
  ValuePtr ConvertArray(pugi::xml_node e, int depth);
  // The character content of a leaf element, its references expanded.
  // Points into the tree when the element holds one run of text without
  // references (the common case, and the only one that matters for large
  // data blocks); otherwise the text is assembled in scratch_. Fails on a
  // child element.
  bool LeafText(pugi::xml_node e, std::string_view* text);
  // Fails when a container (or <true/>, <false/>) holds anything but
  // whitespace and, unless leaf, elements.
  bool CheckBlank(pugi::xml_node container, bool leaf);
  // Fails on a repeated attribute name or a malformed attribute value.
  bool CheckAttributes(pugi::xml_node e);
  // Counts bytes the values take against the budget.
  bool Charge(pugi::xml_node at, size_t bytes);
  bool ChargeText(pugi::xml_node at, size_t length) {
    return length <= kInlineText || Charge(at, length + kHeapTextCost);
  }
  std::nullptr_t Fail(pugi::xml_node at, std::string message);

  ReadBudget* budget_;
  std::string error_;
  std::string scratch_;
  size_t scratch_charged_ = 0;
};

std::nullptr_t Reader::Fail(pugi::xml_node at, std::string message) {
  error_ = std::move(message);
  ptrdiff_t offset = at.offset_debug();
  // pugixml places an element at its name; report the '<' before it.
  if (offset > 0 && at.type() == pugi::node_element) --offset;
  if (offset >= 0) error_ += " at byte " + std::to_string(offset);
  return nullptr;
}

bool Reader::Charge(pugi::xml_node at, size_t bytes) {
  if (budget_->Charge(bytes)) return true;
  Fail(at, "out of memory: the values take more than the " + std::to_string(budget_->limit()) +
               " bytes a document of this size may use");
  return false;
}

bool Reader::LeafText(pugi::xml_node e, std::string_view* text) {
  const std::string_view first = e.value();
  if (!e.first_child() && first.find('&') == std::string_view::npos) {
    *text = first;
    return true;
  }
  scratch_.clear();
  std::string why;
  if (!AppendDecoded(first, false, &scratch_, &why)) {
    Fail(e, why + " in <" + e.name() + ">");
    return false;
  }
  for (pugi::xml_node c : e.children()) {
    if (c.type() == pugi::node_pcdata) {
      if (!AppendDecoded(c.value(), false, &scratch_, &why)) {
        Fail(c, why + " in <" + e.name() + ">");
        return false;
      }
    } else if (c.type() == pugi::node_cdata) {
      scratch_ += c.value();
    } else if (c.type() == pugi::node_element) {
      Fail(c, std::string("element <") + c.name() + "> inside <" + e.name() + ">");
      return false;
    }
  }
  if (scratch_.capacity() > scratch_charged_) {
    if (!Charge(e, scratch_.capacity() - scratch_charged_)) return false;
    scratch_charged_ = scratch_.capacity();
  }
  *text = scratch_;
  return true;
}

bool Reader::CheckBlank(pugi::xml_node container, bool leaf) {
  if (!IsBlank(container.value())) {
    Fail(container, std::string("text inside <") + container.name() + ">");
    return false;
  }
  for (pugi::xml_node c : container.children()) {
    if (IsText(c) && !IsBlank(c.value())) {
      Fail(c, std::string("text inside <") + container.name() + ">");
      return false;
    }
    if (leaf && c.type() == pugi::node_element) {
      Fail(c, std::string("element <") + c.name() + "> inside <" + container.name() + ">");
      return false;
    }
  }
  return true;
}

bool Reader::CheckAttributes(pugi::xml_node e) {
  pugi::xml_attribute first = e.first_attribute();
  if (!first) return true;
  std::vector<std::string_view> names;
  std::string decoded, why;
  for (pugi::xml_attribute a = first; a; a = a.next_attribute()) {
    names.emplace_back(a.name());
    decoded.clear();
    if (!AppendDecoded(a.value(), true, &decoded, &why)) {
      Fail(e, why + " in attribute " + a.name() + " of <" + e.name() + ">");
      return false;
    }
  }
  std::sort(names.begin(), names.end());
  const auto repeated = std::adjacent_find(names.begin(), names.end());
  if (repeated != names.end()) {
    Fail(e, "attribute " + std::string(*repeated) + " repeated in <" + e.name() + ">");
    return false;
  }
  return true;
}

ValuePtr Reader::ReadDocument(const pugi::xml_document& doc) {
  pugi::xml_node root;
  for (pugi::xml_node c : doc.children()) {
    if (c.type() == pugi::node_declaration) {
      // Only the first thing in a document may declare it.
      if (c != doc.first_child()) return Fail(c, "XML declaration after the start of the document");
      if (!CheckAttributes(c)) return nullptr;
      const char* encoding = c.attribute("encoding").value();
      if (*encoding && strcasecmp(encoding, "UTF-8") != 0 && strcasecmp(encoding, "US-ASCII") != 0) {
        return Fail(c, std::string("encoding ") + encoding + " (only UTF-8 is read)");
      }
      continue;
    }
    if (IsText(c)) {
      if (!IsBlank(c.value())) return Fail(c, root ? "text after </plist>" : "text before <plist>");
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    if (root) return Fail(c, "more than one root element");
    root = c;
  }
  if (!root) return Fail(doc, "no root element");
  if (std::strcmp(root.name(), "plist") != 0) {
    return Fail(root, std::string("root element <") + root.name() + "> is not <plist>");
  }
  if (!CheckAttributes(root) || !CheckBlank(root, false)) return nullptr;
  pugi::xml_node top;
  for (pugi::xml_node c : root.children()) {
    if (c.type() != pugi::node_element) continue;
    if (top) return Fail(c, "more than one value in <plist>");
    top = c;
  }
  if (!top) return Fail(root, "no value in <plist>");
  return Convert(top, 0);
}

ValuePtr Reader::ConvertDictionary(pugi::xml_node e, int depth) {
  if (!CheckBlank(e, false)) return nullptr;
  auto dict = std::make_shared<Dictionary>();
  std::string key;
  pugi::xml_node pending_key;  // a <key> still waiting for its value
  for (pugi::xml_node c : e.children()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(c.name(), "key") == 0) {
      if (pending_key) return Fail(pending_key, "<key> without a value");
      std::string_view text;
      if (!CheckAttributes(c) || !LeafText(c, &text)) return nullptr;
      if (!Charge(c, kEntryCost) || !ChargeText(c, text.size())) return nullptr;
      key.assign(text);
      pending_key = c;
      continue;
    }
    if (!pending_key) return Fail(c, std::string("<") + c.name() + "> in <dict> without a <key>");
    ValuePtr v = Convert(c, depth + 1);
    if (!v) return nullptr;
    // A repeated key replaces the earlier value.
    dict->Set(std::move(key), std::move(v));
    key.clear();
    pending_key = pugi::xml_node();
  }
  if (pending_key) return Fail(pending_key, "<key> without a value");
  return dict;
}

ValuePtr Reader::ConvertArray(pugi::xml_node e, int depth) {
  if (!CheckBlank(e, false)) return nullptr;
  auto array = std::make_shared<Array>();
  for (pugi::xml_node c : e.children()) {
    if (c.type() != pugi::node_element) continue;
    ValuePtr v = Convert(c, depth + 1);
    if (!v) return nullptr;
    array->Append(std::move(v));
  }
  return array;
}

// depth counts the containers around e; the recursion is bounded by
// kMaxDepth whatever the input.
ValuePtr Reader::Convert(pugi::xml_node e, int depth) {
  if (!CheckAttributes(e) || !Charge(e, kValueCost)) return nullptr;
  const std::string_view name = e.name();
  if (name == "dict" || name == "array") {
    if (depth >= kMaxDepth) return Fail(e, "containers nested deeper than " + std::to_string(kMaxDepth));
    return name == "dict" ? ConvertDictionary(e, depth) : ConvertArray(e, depth);
  }
  if (name == "true" || name == "false") {
    if (!CheckBlank(e, true)) return nullptr;
    return std::make_shared<Boolean>(name == "true");
  }
  std::string_view text;
  if (name == "string") {
    if (!LeafText(e, &text) || !ChargeText(e, text.size())) return nullptr;
    return std::make_shared<String>(std::string(text));
  }
  if (name == "integer") {
    if (!LeafText(e, &text)) return nullptr;
    int64_t v;
    bool is_unsigned;
    if (!ParseInteger(text, &v, &is_unsigned)) return Fail(e, "<integer> is not a 64-bit integer");
    return is_unsigned ? Number::UInt64(static_cast<uint64_t>(v)) : Number::SInt64(v);
  }
  if (name == "real") {
    if (!LeafText(e, &text)) return nullptr;
    double v;
    if (!ParseReal(text, &v)) return Fail(e, "<real> is not a number");
    return Number::Float64(v);
  }
  if (name == "data") {
    if (!LeafText(e, &text)) return nullptr;
    // The decoded bytes take at most three quarters of the text.
    if (!Charge(e, text.size() / 4 * 3 + kHeapTextCost)) return nullptr;
    auto data = std::make_shared<Data>();
    if (!DecodeBase64(text, &data->mutable_bytes())) return Fail(e, "<data> is not Base64");
    return data;
  }
  if (name == "date") {
    if (!LeafText(e, &text)) return nullptr;
    double seconds;
    if (!ParseDate(text, &seconds)) return Fail(e, "<date> is not YYYY-MM-DDTHH:MM:SSZ");
    return std::make_shared<Date>(seconds);
  }
  if (name == "key") return Fail(e, "<key> outside <dict>");
  return Fail(e, "unknown element <" + std::string(name) + ">");
}

size_t ReadLimit(size_t length) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  if (length > (kMax - kReadMemoryAllowance) / kReadMemoryFactor) return kMax;
  return length * kReadMemoryFactor + kReadMemoryAllowance;
}

ValuePtr ReadInPlace(char* buffer, size_t length, ReadBudget* budget, std::string* error) {
  auto fail = [&](const std::string& message) -> ValuePtr {
    if (error) *error = "ReadXml: " + message;
    return nullptr;
  };
  if (length == 0) return fail("empty input");
  std::string why;
  if (!CheckDocumentText(buffer, length, &why)) return fail(why);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(buffer, length, kParseOptions, pugi::encoding_utf8);
  if (parsed.status == pugi::status_out_of_memory) {
    return fail("out of memory: the element tree takes more than the " + std::to_string(budget->limit()) +
                " bytes a document of this size may use");
  }
  if (!parsed) {
    return fail(std::string("malformed XML: ") + parsed.description() + " at byte " +
                std::to_string(parsed.offset));
  }
  Reader reader(budget);
  ValuePtr v = reader.ReadDocument(doc);
  if (!v) return fail(reader.error());
  return v;
}

DictionaryPtr OnlyDictionary(ValuePtr v, std::string* error) {
  if (!v) return nullptr;
  if (v->kind() != Kind::kDictionary) {
    if (error) *error = "ReadXml: the top-level value is not a dictionary";
    return nullptr;
  }
  return std::static_pointer_cast<Dictionary>(std::move(v));
}

std::nullptr_t OutOfMemory(std::string* error) {
  if (error) *error = "ReadXml: out of memory";
  return nullptr;
}

}  // namespace

ValuePtr ReadXmlInPlace(void* buffer, size_t length, std::string* error) {
  // Every allocation failure, counted or real, is a failure to read.
  try {
    ReadBudget budget(ReadLimit(length));
    return ReadInPlace(static_cast<char*>(buffer), length, &budget, error);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(error);
  }
}

ValuePtr ReadXml(const void* bytes, size_t length, std::string* error) {
  try {
    ReadBudget budget(ReadLimit(length));
    if (!budget.Charge(length)) return OutOfMemory(error);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length ? length : 1]);
    if (!copy) return OutOfMemory(error);
    if (length) std::memcpy(copy.get(), bytes, length);
    return ReadInPlace(copy.get(), length, &budget, error);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(error);
  }
}

DictionaryPtr ReadXmlDictionaryInPlace(void* buffer, size_t length, std::string* error) {
  return OnlyDictionary(ReadXmlInPlace(buffer, length, error), error);
}

DictionaryPtr ReadXmlDictionary(const void* bytes, size_t length, std::string* error) {
  return OnlyDictionary(ReadXml(bytes, length, error), error);
}

}  // namespace plist
