// Export sessions: a prepared export, serialised as an XML property list
// whose top-level value is a dictionary:
//
//   "SourceMovie"           data     the movie's bytes (any form a movie
//                                    open takes)                  required
//   "Destination"           string   absolute path of the output  required
//   "ExporterSubType"       integer  exporter subtype, default 'MooV'
//   "ExporterManufacturer"  integer  default 0 (any)
//   "Settings"              data     exporter settings (atom container)
//   "Width", "Height"       integer  output size; used when both are > 0
#ifndef PLATFORM_MEDIA_EXPORT_SESSION_H_
#define PLATFORM_MEDIA_EXPORT_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media.h"
#include "platform/media/memory_block.h"
#include "platform/plist/value.h"

namespace media {

struct SessionDescription {
  plist::DictionaryPtr dictionary;  // owns the bytes below
  const plist::Data* source_movie = nullptr;
  std::string destination;
  FourCC exporter_subtype = Code("MooV");
  FourCC exporter_manufacturer = 0;
  const plist::Data* settings = nullptr;  // null: the exporter's defaults
  int32_t width = 0;
  int32_t height = 0;
};

/// Null when the bytes do not parse as a dictionary, a required key is
/// missing or of the wrong kind, or the destination is not absolute.
std::unique_ptr<SessionDescription> ParseExportSession(const MemoryBlock& serialized);

}  // namespace media

#endif  // PLATFORM_MEDIA_EXPORT_SESSION_H_
