/*
 * Looks up rows of the exporter table by name or by a path's extension. Results point into that
 * table, so nothing is copied, and null means no match.
 */
#include "host/export_format.h"

#include <strings.h>

#include <cstring>
#include <span>

namespace host {
namespace {

std::span<const ExportFormat> Formats() {
  size_t count = 0;
  const ExportFormat* formats = media::ExporterKinds(&count);
  return {formats, count};
}

}  // namespace

const ExportFormat* AllFormats(size_t* count) { return media::ExporterKinds(count); }

// Needs a table with at least one row, since front() of an empty span is undefined.
const ExportFormat& DefaultFormat() { return Formats().front(); }

const ExportFormat* FindFormat(std::string_view name) {
  for (const ExportFormat& f : Formats()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

const ExportFormat* FormatForPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mov" has no format.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  const std::string_view ext = base.substr(dot);
  for (const ExportFormat& f : Formats()) {
    // Equal lengths are required, or ".mp" would match ".mp4".
    if (ext.size() == strlen(f.extension) && strncasecmp(ext.data(), f.extension, ext.size()) == 0) return &f;
  }
  // The short spelling is accepted besides the table's own.
  if (ext.size() == 4 && strncasecmp(ext.data(), ".aif", 4) == 0) return FindFormat("aiff");
  return nullptr;
}

bool NamesNoFormat(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // False for "a.b/c", ".profile" and "o.", whose dots begin no extension.
  if (dot == std::string_view::npos || dot <= start || dot + 1 == path.size()) return false;
  return FormatForPath(path) == nullptr;
}

}  // namespace host
