// Property-list values: the reference-counted dictionaries, arrays, strings,
// numbers, data blocks, booleans and dates that cross the parent link and
// make up the results file.
//
// Ownership: values are held through std::shared_ptr. Whoever creates or
// copies a value owns a reference; a value looked up in a container is
// borrowed (a raw pointer) and stays valid only as long as the container
// holds it. Values are not thread-safe; the agent has one thread.
#ifndef PLATFORM_PLIST_VALUE_H_
#define PLATFORM_PLIST_VALUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plist {

enum class Kind { kDictionary, kArray, kString, kNumber, kData, kBoolean, kDate };

/// The stored width of a number. It survives serialisation only as far as
/// the XML form can carry it: integers come back as kSInt64 (kUInt64 from
/// 2^63 up), reals as kFloat64.
enum class NumberKind { kSInt8, kSInt32, kSInt64, kUInt64, kFloat32, kFloat64 };

class Value;
class Dictionary;
class Array;
using ValuePtr = std::shared_ptr<Value>;
using DictionaryPtr = std::shared_ptr<Dictionary>;
using ArrayPtr = std::shared_ptr<Array>;

class Value {
 public:
  virtual ~Value() = default;
  Kind kind() const { return kind_; }

 protected:
  explicit Value(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

class String final : public Value {
 public:
  explicit String(std::string utf8) : Value(Kind::kString), text_(std::move(utf8)) {}
  /// UTF-8 text. It may hold bytes that are not valid UTF-8 (a value built
  /// by our own code); the writer refuses to serialise such a string.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class Number final : public Value {
 public:
  static std::shared_ptr<Number> SInt8(int8_t v);
  static std::shared_ptr<Number> SInt32(int32_t v);
  static std::shared_ptr<Number> SInt64(int64_t v);
  static std::shared_ptr<Number> UInt64(uint64_t v);
  static std::shared_ptr<Number> Float32(float v);
  static std::shared_ptr<Number> Float64(double v);

  NumberKind number_kind() const { return number_kind_; }
  bool is_float() const {
    return number_kind_ == NumberKind::kFloat32 || number_kind_ == NumberKind::kFloat64;
  }
  /// The stored value, whole (only meaningful for the matching is_float();
  /// a kUInt64 value's bits, which uint_value() gives as they are meant).
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return static_cast<uint64_t>(i_); }
  double float_value() const { return d_; }
  /// True for any value but zero, whatever the width (NaN is not zero).
  bool IsNonZero() const { return is_float() ? d_ != 0 : i_ != 0; }

  /// Converts to the requested kind and stores it in *out. Returns true when
  /// the conversion was exact (no truncation, rounding or overflow).
  /// Integers narrow by keeping the low bits; reals become integers by
  /// truncation toward zero, saturating at the target's range (NaN gives 0).
  bool Get(int8_t* out) const;
  bool Get(int32_t* out) const;
  bool Get(int64_t* out) const;
  bool Get(uint64_t* out) const;
  bool Get(float* out) const;
  bool Get(double* out) const;

  Number(NumberKind kind, int64_t i, double d) : Value(Kind::kNumber), number_kind_(kind), i_(i), d_(d) {}

 private:
  NumberKind number_kind_;
  int64_t i_;  // valid for integer kinds (for kUInt64, the bits)
  double d_;   // valid for float kinds
};

class Data final : public Value {
 public:
  Data() : Value(Kind::kData) {}
  explicit Data(std::vector<uint8_t> bytes) : Value(Kind::kData), bytes_(std::move(bytes)) {}
  Data(const void* bytes, size_t length);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& mutable_bytes() { return bytes_; }
  size_t length() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

class Boolean final : public Value {
 public:
  explicit Boolean(bool v) : Value(Kind::kBoolean), value_(v) {}
  bool value() const { return value_; }

 private:
  bool value_;
};

/// A point in time, as seconds since 2001-01-01T00:00:00Z (the XML form is
/// ISO 8601 in UTC, whole seconds).
class Date final : public Value {
 public:
  explicit Date(double seconds_since_2001) : Value(Kind::kDate), seconds_(seconds_since_2001) {}
  double seconds_since_2001() const { return seconds_; }

 private:
  double seconds_;
};

class Array final : public Value {
 public:
  Array() : Value(Kind::kArray) {}
  size_t size() const { return items_.size(); }
  /// Borrowed; valid while the array holds it.
  const Value* at(size_t i) const { return items_[i].get(); }
  void Append(ValuePtr v) { items_.push_back(std::move(v)); }
  const std::vector<ValuePtr>& items() const { return items_; }

 private:
  std::vector<ValuePtr> items_;
};

/// A dictionary with string keys. Setting a key that exists replaces its
/// value. Keys are kept in byte order, which is also the order the writer
/// uses, so output is deterministic.
class Dictionary final : public Value {
 public:
  Dictionary() : Value(Kind::kDictionary) {}
  /// Borrowed; null for a missing key.
  const Value* Find(std::string_view key) const;
  void Set(std::string key, ValuePtr value);
  bool Remove(std::string_view key);
  size_t size() const { return entries_.size(); }
  const std::map<std::string, ValuePtr, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, ValuePtr, std::less<>> entries_;
};

/// Checked downcast: null when v is null or of another kind.
template <class T>
const T* As(const Value* v);
template <>
inline const String* As<String>(const Value* v) {
  return v && v->kind() == Kind::kString ? static_cast<const String*>(v) : nullptr;
}
template <>
inline const Number* As<Number>(const Value* v) {
  return v && v->kind() == Kind::kNumber ? static_cast<const Number*>(v) : nullptr;
}
template <>
inline const Data* As<Data>(const Value* v) {
  return v && v->kind() == Kind::kData ? static_cast<const Data*>(v) : nullptr;
}
template <>
inline const Boolean* As<Boolean>(const Value* v) {
  return v && v->kind() == Kind::kBoolean ? static_cast<const Boolean*>(v) : nullptr;
}
template <>
inline const Date* As<Date>(const Value* v) {
  return v && v->kind() == Kind::kDate ? static_cast<const Date*>(v) : nullptr;
}
template <>
inline const Array* As<Array>(const Value* v) {
  return v && v->kind() == Kind::kArray ? static_cast<const Array*>(v) : nullptr;
}
template <>
inline const Dictionary* As<Dictionary>(const Value* v) {
  return v && v->kind() == Kind::kDictionary ? static_cast<const Dictionary*>(v) : nullptr;
}

/// Reads a number of any kind into *out the way job code does: a value that
/// is a number (or a boolean, as 1 or 0) is converted, exact or not, and
/// true is returned; anything else (null, a string, ...) leaves *out as it
/// was and returns false.
template <class T>
bool ReadNumber(const Value* v, T* out) {
  if (const Number* n = As<Number>(v)) {
    n->Get(out);
    return true;
  }
  if (const Boolean* b = As<Boolean>(v)) {
    *out = b->value() ? 1 : 0;
    return true;
  }
  return false;
}

/// Reads a flag: true when v is a number that is not zero (of any width:
/// 256 and 2^32 count as true) or the boolean true; false for anything
/// else, a missing value included.
inline bool ReadFlag(const Value* v) {
  if (const Number* n = As<Number>(v)) return n->IsNonZero();
  if (const Boolean* b = As<Boolean>(v)) return b->value();
  return false;
}

/// Like ReadNumber, but succeeds only when the conversion was exact; *out is
/// left unchanged otherwise.
template <class T>
bool ReadNumberExact(const Value* v, T* out) {
  if (const Number* n = As<Number>(v)) {
    T tmp;
    if (!n->Get(&tmp)) return false;
    *out = tmp;
    return true;
  }
  if (const Boolean* b = As<Boolean>(v)) {
    *out = b->value() ? 1 : 0;
    return true;
  }
  return false;
}

inline ValuePtr MakeString(std::string utf8) { return std::make_shared<String>(std::move(utf8)); }
inline ValuePtr MakeData(std::vector<uint8_t> bytes) { return std::make_shared<Data>(std::move(bytes)); }

}  // namespace plist

#endif  // PLATFORM_PLIST_VALUE_H_
