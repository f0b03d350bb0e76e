// The output formats the parent offers: the rows of the exporter table
// (platform/media/exporter_table.h), by the names users give --format.
#ifndef HOST_EXPORT_FORMAT_H_
#define HOST_EXPORT_FORMAT_H_

#include <cstddef>
#include <string_view>

#include "platform/media/exporter_table.h"

namespace host {

/// name, extension, subtype and description are what the command uses.
using ExportFormat = media::ExporterKind;

/// Every format, in the order --help lists them; "mov" first (the default).
const ExportFormat* AllFormats(size_t* count);
const ExportFormat& DefaultFormat();

/// The format named exactly name (lower case), or null.
const ExportFormat* FindFormat(std::string_view name);
/// The format whose extension a path ends with (case-insensitive), or null.
const ExportFormat* FormatForPath(std::string_view path);
/// The path's file name has an extension (a dot that does not start it)
/// that is no format's (o.avi, o.mkv): an export to it must name its format.
bool NamesNoFormat(std::string_view path);

}  // namespace host

#endif  // HOST_EXPORT_FORMAT_H_
