// The library's property-list values (platform/plist) as the public
// export_agent::Value and back.
#ifndef HOST_VALUE_PLIST_H_
#define HOST_VALUE_PLIST_H_

#include "export_agent/value.h"
#include "platform/plist/value.h"

namespace host {

/// Integers of every width become Value integers (an unsigned one past
/// 2^63 a real), reals of every width Value reals.
export_agent::Value ToValue(const plist::Value& value);
/// Integers become 64-bit integers, reals 64-bit reals; the data blocks
/// are moved, not copied.
plist::ValuePtr ToPlist(export_agent::Value&& value);
plist::DictionaryPtr ToPlistDictionary(export_agent::Value&& value);

}  // namespace host

#endif  // HOST_VALUE_PLIST_H_
