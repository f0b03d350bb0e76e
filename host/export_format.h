// The output formats movie-export offers, each tied to one exporter of the
// agent's exporter table (component type 'spit', manufacturer 'lmdk').
#ifndef HOST_EXPORT_FORMAT_H_
#define HOST_EXPORT_FORMAT_H_

#include <string_view>

#include "platform/media/media.h"

namespace host {

struct ExportFormat {
  const char* name;         // as given to --format: "mov", "mp4", ...
  const char* extension;    // of the files it writes, with the dot
  media::FourCC subtype;    // the exporter's component subtype
  bool writes_video;        // false for the audio-only formats
  const char* description;  // for --help
};

/// Every format, in the order --help lists them; "mov" first (the default).
const ExportFormat* AllFormats(size_t* count);
const ExportFormat& DefaultFormat();

/// The format named exactly name (lower case), or null.
const ExportFormat* FindFormat(std::string_view name);
/// The format whose extension a path ends with (case-insensitive), or null.
const ExportFormat* FormatForPath(std::string_view path);

}  // namespace host

#endif  // HOST_EXPORT_FORMAT_H_
