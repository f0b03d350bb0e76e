// Reference movies in the edit-list text form: a movie that holds no media
// of its own and plays segments of other local files in order.
//
//   ffconcat version 1.0          first line, exactly this
//   file '/absolute/path'         starts a segment (quoting and backslash
//                                 escapes as FFmpeg's concat scripts)
//   inpoint SECONDS               optional, after a file line
//   outpoint SECONDS              optional, after a file line
//   duration SECONDS              optional, after a file line
//   # comment, blank lines
//
// Any other directive is refused: the script handed to FFmpeg is written
// anew from the checked segments, so nothing the reference says can reach
// the demuxer unchecked. Times take FFmpeg's duration syntax (1.5, 00:01.5,
// 1500ms).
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
/// fails with -2048.
Status ParseConcatScript(const uint8_t* data, size_t size, bool local_only,
                         std::vector<ConcatSegment>* segments);

/// The script for FFmpeg's concat demuxer: every segment with its file,
/// in/out points and duration.
std::string WriteConcatScript(const std::vector<ConcatSegment>& segments);

/// True when path names an existing regular file by an absolute path (no
/// protocol, no device, no pipe: nothing that could block a read).
bool IsLocalMediaFile(const char* path);

}  // namespace media

#endif  // PLATFORM_MEDIA_REFERENCE_MOVIE_H_
