// Test helpers for property-list values: short builders for expected
// values, and a canonical text form that two values share exactly when they
// are equal as a standard XML property-list reader sees them (integers of
// any width are one kind, reals compare by bit pattern, dates by whole
// second). plistlib_test.cc prints the same form from Python.
#ifndef TESTS_PLATFORM_PLIST_CANONICAL_H_
#define TESTS_PLATFORM_PLIST_CANONICAL_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/plist/value.h"

namespace plist_test {

inline std::string Hex(const void* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

/// dict {k:v,...} with keys as UTF-8 hex, array [...], string s<hex>,
/// integer i<decimal>, real r<bits of the double> or rnan, data d<hex>,
/// booleans T and F, date t<whole seconds since 2001>.
inline std::string Canonical(const plist::Value* v) {
  using plist::Kind;
  if (!v) return "null";
  switch (v->kind()) {
    case Kind::kDictionary: {
      std::string out = "{";
      for (const auto& [key, value] : plist::As<plist::Dictionary>(v)->entries()) {
        if (out.size() > 1) out += ',';
        out += Hex(key.data(), key.size()) + ":" + Canonical(value.get());
      }
      return out + "}";
    }
    case Kind::kArray: {
      std::string out = "[";
      for (const auto& item : plist::As<plist::Array>(v)->items()) {
        if (out.size() > 1) out += ',';
        out += Canonical(item.get());
      }
      return out + "]";
    }
    case Kind::kString: {
      const std::string& t = plist::As<plist::String>(v)->text();
      return "s" + Hex(t.data(), t.size());
    }
    case Kind::kNumber: {
      const plist::Number* n = plist::As<plist::Number>(v);
      if (n->number_kind() == plist::NumberKind::kUInt64) return "i" + std::to_string(n->uint_value());
      if (!n->is_float()) return "i" + std::to_string(n->int_value());
      const double d = n->float_value();
      if (std::isnan(d)) return "rnan";
      int64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return "r" + std::to_string(bits);
    }
    case Kind::kData: {
      const auto& b = plist::As<plist::Data>(v)->bytes();
      return "d" + Hex(b.data(), b.size());
    }
    case Kind::kBoolean:
      return plist::As<plist::Boolean>(v)->value() ? "T" : "F";
    case Kind::kDate:
      return "t" + std::to_string(
                       static_cast<int64_t>(std::floor(plist::As<plist::Date>(v)->seconds_since_2001())));
  }
  return "?";
}
inline std::string Canonical(const plist::ValuePtr& v) { return Canonical(v.get()); }

inline plist::ValuePtr Str(std::string s) { return plist::MakeString(std::move(s)); }
inline plist::ValuePtr Int(int64_t v) { return plist::Number::SInt64(v); }
inline plist::ValuePtr Real(double v) { return plist::Number::Float64(v); }
inline plist::ValuePtr Bool(bool v) { return std::make_shared<plist::Boolean>(v); }
inline plist::ValuePtr When(double seconds_since_2001) {
  return std::make_shared<plist::Date>(seconds_since_2001);
}
inline plist::ValuePtr Bytes(std::string bytes) {
  return plist::MakeData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}
inline plist::ValuePtr Arr(std::initializer_list<plist::ValuePtr> items) {
  auto a = std::make_shared<plist::Array>();
  for (const auto& item : items) a->Append(item);
  return a;
}
inline plist::DictionaryPtr Dict(std::initializer_list<std::pair<std::string, plist::ValuePtr>> entries) {
  auto d = std::make_shared<plist::Dictionary>();
  for (const auto& [key, value] : entries) d->Set(key, value);
  return d;
}

}  // namespace plist_test

#endif  // TESTS_PLATFORM_PLIST_CANONICAL_H_
