/*
 * Turns the XML bytes of a saved export into a checked SessionDescription. The required keys are
 * tested first, then the optional numbers and settings, and the parsed dictionary is handed over
 * last. Failures come back as null, with no partly filled result.
 */
#include "platform/media/export_session.h"

#include <new>

#include "platform/media/media_log.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"

namespace media {
namespace {

// An optional integer key: absent leaves *out; present but not a number
// is a malformed session.
bool ReadOptionalInt(const plist::Dictionary& d, const char* key, int64_t* out) {
  const plist::Value* v = d.Find(key);
  if (!v) return true;
  const plist::Number* n = plist::As<plist::Number>(v);
  // A float is refused even when its value is whole.
  if (!n || n->is_float()) return false;
  *out = n->int_value();
  return true;
}

}  // namespace

std::unique_ptr<SessionDescription> ParseExportSession(const MemoryBlock& serialized) {
  std::string error;
  plist::DictionaryPtr d = plist::ReadXmlDictionary(serialized.data(), serialized.size(), &error);
  if (!d) {
    LogMediaError("export session: " + error);
    return nullptr;
  }
  std::unique_ptr<SessionDescription> s(new (std::nothrow) SessionDescription());
  if (!s) return nullptr;
  s->source_movie = plist::As<plist::Data>(d->Find(protocol::kSessionSourceMovie));
  const plist::String* destination = plist::As<plist::String>(d->Find(protocol::kSessionDestination));
  if (!s->source_movie || !destination || destination->text().empty() || destination->text()[0] != '/') {
    LogMediaError("export session: SourceMovie or an absolute Destination missing");
    return nullptr;
  }
  s->destination = destination->text();
  // The subtype starts from the struct's default, so an absent key leaves 'MooV' in force.
  int64_t subtype = s->exporter_subtype, manufacturer = 0, width = 0, height = 0;
  const plist::Value* settings = d->Find(protocol::kSessionSettings);
  s->settings = plist::As<plist::Data>(settings);
  // Ranges are tested on the 64-bit values, before the narrowing below: a subtype of 4294967296 is
  // refused instead of being cut to 0. Settings that are present but not data are refused too, not
  // treated as absent.
  if (!ReadOptionalInt(*d, protocol::kSessionExporterSubType, &subtype) ||
      !ReadOptionalInt(*d, protocol::kSessionExporterManufacturer, &manufacturer) ||
      !ReadOptionalInt(*d, protocol::kSessionWidth, &width) ||
      !ReadOptionalInt(*d, protocol::kSessionHeight, &height) || (settings && !s->settings) || subtype < 0 ||
      subtype > UINT32_MAX || manufacturer < 0 || manufacturer > UINT32_MAX || width < 0 ||
      width > INT16_MAX || height < 0 || height > INT16_MAX) {
    LogMediaError("export session: a key of the wrong kind or out of range");
    return nullptr;
  }
  s->exporter_subtype = FourCC(subtype);
  s->exporter_manufacturer = FourCC(manufacturer);
  s->width = int32_t(width);
  s->height = int32_t(height);
  // source_movie and settings point into this dictionary, so it has to stay with them for as long
  // as they are used.
  s->dictionary = std::move(d);
  return s;
}

}  // namespace media
