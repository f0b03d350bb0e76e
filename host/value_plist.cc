/*
 * Converts between two kinds of property-list tree by recursion, rebuilding each container and
 * converting its children in order. ToValue only reads its source, while the opposite direction
 * moves out of its argument, which must not be relied on afterwards. ToPlist and ToPlistDictionary
 * call each other for nested dictionaries.
 */
#include "host/value_plist.h"

#include <limits>

namespace host {

using export_agent::Value;

Value ToValue(const plist::Value& value) {
  switch (value.kind()) {
    case plist::Kind::kDictionary: {
      Value d = Value::Dictionary();
      for (const auto& [key, item] : static_cast<const plist::Dictionary&>(value).entries())
        d.Set(key, ToValue(*item));
      return d;
    }
    case plist::Kind::kArray: {
      Value a = Value::Array();
      for (const plist::ValuePtr& item : static_cast<const plist::Array&>(value).items())
        a.Append(ToValue(*item));
      return a;
    }
    case plist::Kind::kString:
      return Value::String(static_cast<const plist::String&>(value).text());
    case plist::Kind::kNumber: {
      const auto& n = static_cast<const plist::Number&>(value);
      if (n.is_float()) return Value::Real(n.float_value());
      // Tested before the integer case because such a number does not fit int64_t: 2^63 becomes a
      // real, while 2^63 - 1 stays an exact integer. A real this large may lose its lowest digits.
      if (n.number_kind() == plist::NumberKind::kUInt64 &&
          n.uint_value() > uint64_t(std::numeric_limits<int64_t>::max()))
        return Value::Real(double(n.uint_value()));
      return Value::Integer(n.int_value());
    }
    case plist::Kind::kData:
      return Value::Data(static_cast<const plist::Data&>(value).bytes());
    case plist::Kind::kBoolean:
      return Value::Boolean(static_cast<const plist::Boolean&>(value).value());
    case plist::Kind::kDate:
      return Value::Date(static_cast<const plist::Date&>(value).seconds_since_2001());
  }
  return Value();
}

plist::DictionaryPtr ToPlistDictionary(Value&& value) {
  auto d = std::make_shared<plist::Dictionary>();
  // Anything but a dictionary gives an empty one, so callers can use the result without a null
  // check.
  if (value.kind() != Value::Kind::kDictionary) return d;
  std::vector<Value>& items = value.items();
  const std::vector<std::string>& keys = value.keys();
  // Keys are copied and items moved; the index pairs them up.
  for (size_t i = 0; i < keys.size() && i < items.size(); ++i) d->Set(keys[i], ToPlist(std::move(items[i])));
  return d;
}

plist::ValuePtr ToPlist(Value&& value) {
  switch (value.kind()) {
    case Value::Kind::kDictionary:
      return ToPlistDictionary(std::move(value));
    case Value::Kind::kArray: {
      auto a = std::make_shared<plist::Array>();
      for (Value& item : value.items()) a->Append(ToPlist(std::move(item)));
      return a;
    }
    case Value::Kind::kString:
      return plist::MakeString(value.text());
    case Value::Kind::kInteger:
      return plist::Number::SInt64(value.integer());
    case Value::Kind::kReal:
      return plist::Number::Float64(value.real());
    case Value::Kind::kBoolean:
      return std::make_shared<plist::Boolean>(value.boolean());
    case Value::Kind::kData:
      return std::make_shared<plist::Data>(std::move(value.data()));
    case Value::Kind::kDate:
      return std::make_shared<plist::Date>(value.real());
  }
  // A kind without a case above becomes an empty dictionary, so a container never receives a null
  // pointer from here.
  return std::make_shared<plist::Dictionary>();
}

}  // namespace host
