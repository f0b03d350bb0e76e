// A property-list value: the dictionaries an agent sends as its messages
// (export_agent/batch.h), and the job dictionary a planned job sends it.
//
//   const export_agent::Value* progress = message.Find("progress");
//   double fraction = 0;
//   if (progress && progress->ReadNumber(&fraction)) ...
//
// A plain value: copies are deep and independent, it holds nothing of the
// library, and it may be made, read and changed on any thread (one thread
// at a time for one value). Integers and reals are what the link carries
// (its XML form keeps no narrower width); strings are UTF-8.
#ifndef EXPORT_AGENT_VALUE_H_
#define EXPORT_AGENT_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace export_agent {

class Value {
 public:
  enum class Kind { kDictionary, kArray, kString, kInteger, kReal, kBoolean, kData, kDate };

  /// An empty dictionary.
  Value() = default;
  static Value Dictionary() { return Value(); }
  static Value Array(std::vector<Value> items = {});
  static Value String(std::string utf8);
  static Value Integer(int64_t value);
  static Value Real(double value);
  static Value Boolean(bool value);
  static Value Data(std::vector<uint8_t> bytes);
  static Value Date(double seconds_since_2001);

  Kind kind() const { return kind_; }

  /// A string's text; empty for other kinds.
  const std::string& text() const { return text_; }
  /// An integer's value (a boolean: 0 or 1); 0 for other kinds.
  int64_t integer() const { return integer_; }
  /// A real's or a date's value (a date: seconds since 2001-01-01 UTC).
  double real() const { return real_; }
  bool boolean() const { return kind_ == Kind::kBoolean && integer_ != 0; }
  /// A data block's bytes; empty for other kinds.
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }
  /// An integer or a real as a double; false (and *out untouched) for any
  /// other kind.
  bool ReadNumber(double* out) const;

  /// An array's items, or a dictionary's values in the order of keys().
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  /// A dictionary's keys, in the order they were set; empty for other kinds.
  const std::vector<std::string>& keys() const { return keys_; }
  /// Appends to an array.
  void Append(Value item);

  /// A dictionary's value for key, or null (also for other kinds). The
  /// pointer is valid until the dictionary changes.
  const Value* Find(std::string_view key) const;
  /// Sets key in a dictionary (an entry of that key keeps its place);
  /// nothing for other kinds.
  void Set(std::string key, Value value);
  /// Removes key from a dictionary; false when it was not there.
  bool Remove(std::string_view key);

 private:
  explicit Value(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kDictionary;
  std::string text_;
  int64_t integer_ = 0;
  double real_ = 0;
  std::vector<uint8_t> data_;
  std::vector<std::string> keys_;
  std::vector<Value> items_;
};

}  // namespace export_agent

#endif  // EXPORT_AGENT_VALUE_H_
