#include "host/export_format.h"

#include <strings.h>

#include <cstring>

namespace host {
namespace {

using media::Code;

constexpr ExportFormat kFormats[] = {
    {"mov", ".mov", Code("MooV"), true, "MOV movie, H.264 video and AAC audio"},
    {"mp4", ".mp4", Code("mpg4"), true, "MPEG-4, H.264 video and AAC audio"},
    {"m4v", ".m4v", Code("M4V "), true, "MPEG-4 with the M4V brand, H.264 and AAC"},
    {"3gp", ".3gp", Code("3gpp"), true, "3GPP, H.264 constrained baseline and AAC-LC"},
    {"webm", ".webm", Code("webm"), true, "WebM, VP9 video and Opus audio"},
    {"wav", ".wav", Code("WAVE"), false, "WAV, 16-bit PCM audio only"},
    {"aiff", ".aiff", Code("AIFF"), false, "AIFF, 16-bit PCM audio only"},
};

}  // namespace

const ExportFormat* AllFormats(size_t* count) {
  *count = sizeof kFormats / sizeof kFormats[0];
  return kFormats;
}

const ExportFormat& DefaultFormat() { return kFormats[0]; }

const ExportFormat* FindFormat(std::string_view name) {
  for (const ExportFormat& f : kFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

const ExportFormat* FormatForPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  const std::string_view ext = base.substr(dot);
  for (const ExportFormat& f : kFormats) {
    if (ext.size() == strlen(f.extension) && strncasecmp(ext.data(), f.extension, ext.size()) == 0) return &f;
  }
  if (ext.size() == 4 && strncasecmp(ext.data(), ".aif", 4) == 0) return FindFormat("aiff");
  return nullptr;
}

}  // namespace host
