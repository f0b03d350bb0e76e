/*
 * Builds and edits a tagged value whose kind decides which field holds its content. A dictionary
 * keeps its entries in two parallel vectors, keys_ and items_, so one index must name the same
 * entry in both; an array uses items_ alone. Calls that do not fit the kind change nothing.
 */
#include "export_agent/value.h"

#include <algorithm>

namespace export_agent {

Value Value::Array(std::vector<Value> items) {
  Value v(Kind::kArray);
  v.items_ = std::move(items);
  return v;
}

Value Value::String(std::string utf8) {
  Value v(Kind::kString);
  v.text_ = std::move(utf8);
  return v;
}

Value Value::Integer(int64_t value) {
  Value v(Kind::kInteger);
  v.integer_ = value;
  return v;
}

Value Value::Real(double value) {
  Value v(Kind::kReal);
  v.real_ = value;
  return v;
}

Value Value::Boolean(bool value) {
  Value v(Kind::kBoolean);
  // Shares integer_ with the integers, yet ReadNumber refuses a boolean because it goes by kind_.
  v.integer_ = value ? 1 : 0;
  return v;
}

Value Value::Data(std::vector<uint8_t> bytes) {
  Value v(Kind::kData);
  v.data_ = std::move(bytes);
  return v;
}

Value Value::Date(double seconds_since_2001) {
  Value v(Kind::kDate);
  v.real_ = seconds_since_2001;
  return v;
}

bool Value::ReadNumber(double* out) const {
  if (kind_ == Kind::kInteger) {
    *out = double(integer_);
    return true;
  }
  if (kind_ == Kind::kReal) {
    *out = real_;
    return true;
  }
  return false;
}

void Value::Append(Value item) {
  if (kind_ == Kind::kArray) items_.push_back(std::move(item));
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::kDictionary) return nullptr;
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  return it == keys_.end() ? nullptr : &items_[size_t(it - keys_.begin())];
}

void Value::Set(std::string key, Value value) {
  if (kind_ != Kind::kDictionary) return;
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it != keys_.end()) {
    // Replacing in place keeps the entry's position and keeps each key unique.
    items_[size_t(it - keys_.begin())] = std::move(value);
    return;
  }
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
}

bool Value::Remove(std::string_view key) {
  if (kind_ != Kind::kDictionary) return false;
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return false;
  // The item goes first: erasing from keys_ invalidates the iterator that the index is computed
  // from.
  items_.erase(items_.begin() + (it - keys_.begin()));
  keys_.erase(it);
  return true;
}

}  // namespace export_agent
