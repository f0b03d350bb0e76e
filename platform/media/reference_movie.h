// Reference movies in the edit-list text form: a movie that holds no media
// of its own and plays segments of other local files in order. The parent
// writes it instead of sending a movie's bytes; the media layer reads it,
// and writes the checked segments anew for FFmpeg's concat demuxer, so that
// nothing the reference says reaches the demuxer unchecked.
//
//   ffconcat version 1.0          first line, exactly this
//   file '/absolute/path'         starts a segment
//   inpoint SECONDS               optional, after a file line
//   outpoint SECONDS              optional, after a file line
//   duration SECONDS              optional, after a file line
//   # comment, blank lines
//
// Lines end in '\n' (a '\r' before it is blank space). A word is taken up
// to the next blank: inside single quotes every character stands for
// itself, outside them a backslash makes the next character literal. Times
// are [-][[HH:]MM:]SS[.fraction] or [-]S[.fraction] followed by "s", "ms"
// or "us" (1.5, 00:01.5, 1500ms), to the microsecond. Any other directive
// is refused. Part of media_core: nothing of FFmpeg.
#ifndef PLATFORM_MEDIA_REFERENCE_MOVIE_H_
#define PLATFORM_MEDIA_REFERENCE_MOVIE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/media.h"

namespace media {

/// True when the bytes start like the edit-list text form.
bool IsConcatScript(const uint8_t* data, size_t size);

struct ConcatSegment {
  std::string path;
  int64_t inpoint_us = -1;  // -1: not given
  int64_t outpoint_us = -1;
  int64_t duration_us = -1;
};

/// Parses a script. A file that is not an absolute path of an existing
/// regular file fails with -2000 (a URL of another protocol is one of
/// those, whatever local_only says: only local files are ever opened from a
/// reference when local_only is set, and a URL is not checked for existence
/// otherwise). A malformed script, no segment at all, or a negative time
/// fails with -2048. *why (optional) then says what was wrong.
Status ParseConcatScript(const uint8_t* data, size_t size, bool local_only,
                         std::vector<ConcatSegment>* segments, std::string* why = nullptr);

/// True when the parent may name path in a reference: an absolute path
/// without control characters.
bool CanNameInReference(const std::string& path);

/// The script naming every segment with its in and out points and
/// duration, each path quoted so that ParseConcatScript (and the concat
/// demuxer) give it back unchanged. A path must not hold a NUL or a line
/// break (no path ParseConcatScript gives does).
std::string WriteConcatScript(const std::vector<ConcatSegment>& segments);

/// True when path names an existing regular file by an absolute path (no
/// protocol, no device, no pipe: nothing that could block a read).
bool IsLocalMediaFile(const char* path);

}  // namespace media

#endif  // PLATFORM_MEDIA_REFERENCE_MOVIE_H_
