#include "platform/plist/value.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace plist {
namespace {

// Integer to integer: keep the low bits (two's complement), exact when the
// value is in the target's range.
template <class T>
bool IntToInt(int64_t v, T* out) {
  *out = static_cast<T>(v);
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// Unsigned 64-bit to integer: keep the low bits, exact when in range.
template <class T>
bool UIntToInt(uint64_t v, T* out) {
  *out = static_cast<T>(v);
  return v <= static_cast<uint64_t>(std::numeric_limits<T>::max());
}

// Real to integer: truncate toward zero and saturate at the target's range;
// NaN gives 0. Exact only for a whole number inside the range.
template <class T>
bool RealToInt(double v, T* out) {
  // Both bounds are powers of two (or zero), so they are exact doubles.
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2;
  if (std::isnan(v)) {
    *out = 0;
    return false;
  }
  if (v < kLow) {
    *out = std::numeric_limits<T>::min();
    return false;
  }
  if (v >= kHighExclusive) {
    *out = std::numeric_limits<T>::max();
    return false;
  }
  const double whole = std::trunc(v);
  *out = static_cast<T>(whole);
  return whole == v;
}

// Integer to real: round to nearest; exact when the result converts back to
// the same integer. 2^63 itself is out of the integer range, so a value
// that rounds up to it is inexact.
template <class T>
bool IntToReal(int64_t v, T* out) {
  const T r = static_cast<T>(v);
  *out = r;
  constexpr T kTwo63 = static_cast<T>(9223372036854775808.0);
  return r < kTwo63 && static_cast<int64_t>(r) == v;
}

// Unsigned 64-bit to real: round to nearest; exact when it converts back.
template <class T>
bool UIntToReal(uint64_t v, T* out) {
  const T r = static_cast<T>(v);
  *out = r;
  constexpr T kTwo64 = static_cast<T>(18446744073709551616.0);
  return r < kTwo64 && static_cast<uint64_t>(r) == v;
}

// Double to float, rounding to nearest; values beyond the float range
// become infinities as IEEE arithmetic gives them (written out so the
// conversion never leaves the range C++ defines).
float DoubleToFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between FLT_MAX and 2^128: from here on, rounding overflows.
  constexpr double kOverflow = 0x1.ffffffp127;
  const double magnitude = std::fabs(v);
  if (magnitude > kMax && !std::isinf(v)) {
    const float f =
        magnitude >= kOverflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return std::signbit(v) ? -f : f;
  }
  return static_cast<float>(v);
}

}  // namespace

std::shared_ptr<Number> Number::SInt8(int8_t v) {
  return std::make_shared<Number>(NumberKind::kSInt8, v, 0.0);
}
std::shared_ptr<Number> Number::SInt32(int32_t v) {
  return std::make_shared<Number>(NumberKind::kSInt32, v, 0.0);
}
std::shared_ptr<Number> Number::SInt64(int64_t v) {
  return std::make_shared<Number>(NumberKind::kSInt64, v, 0.0);
}
std::shared_ptr<Number> Number::UInt64(uint64_t v) {
  return std::make_shared<Number>(NumberKind::kUInt64, static_cast<int64_t>(v), 0.0);
}
std::shared_ptr<Number> Number::Float32(float v) {
  return std::make_shared<Number>(NumberKind::kFloat32, 0, static_cast<double>(v));
}
std::shared_ptr<Number> Number::Float64(double v) {
  return std::make_shared<Number>(NumberKind::kFloat64, 0, v);
}

namespace {

// Integer kinds: the signed ones keep their value in i_, kUInt64 its bits.
template <class T>
bool GetInteger(const Number& n, T* out) {
  if (n.is_float()) return RealToInt(n.float_value(), out);
  if (n.number_kind() == NumberKind::kUInt64) return UIntToInt(n.uint_value(), out);
  return IntToInt(n.int_value(), out);
}

}  // namespace

bool Number::Get(int8_t* out) const { return GetInteger(*this, out); }
bool Number::Get(int32_t* out) const { return GetInteger(*this, out); }
bool Number::Get(int64_t* out) const { return GetInteger(*this, out); }
bool Number::Get(uint64_t* out) const {
  if (is_float()) return RealToInt(d_, out);
  *out = static_cast<uint64_t>(i_);
  return number_kind_ == NumberKind::kUInt64 || i_ >= 0;
}
bool Number::Get(double* out) const {
  if (!is_float())
    return number_kind_ == NumberKind::kUInt64 ? UIntToReal(uint_value(), out) : IntToReal(i_, out);
  *out = d_;
  return true;
}
bool Number::Get(float* out) const {
  if (!is_float())
    return number_kind_ == NumberKind::kUInt64 ? UIntToReal(uint_value(), out) : IntToReal(i_, out);
  const float f = DoubleToFloat(d_);
  *out = f;
  // NaN stays NaN, which is as exact as a NaN can be.
  return static_cast<double>(f) == d_ || std::isnan(d_);
}

Data::Data(const void* bytes, size_t length)
    : Value(Kind::kData),
      bytes_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? length : 0)) {}

const Value* Dictionary::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

void Dictionary::Set(std::string key, ValuePtr value) {
  entries_.insert_or_assign(std::move(key), std::move(value));
}

bool Dictionary::Remove(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

}  // namespace plist
