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
//   from SECONDS                  optional, after a file line: where the
//   to SECONDS                    segment starts and ends on the time line
//                                 of the movie the file plays (see below)
//   # comment, blank lines
//
// inpoint and outpoint count on the file's own time line, where a movie
// may start late (MPEG-TS often starts past 1 s), start before 0 (the
// part of a recording before its timestamps wrap), or pass the same time
// twice (recordings joined end to end, each on a time line of its own).
// from and to count on the movie's: 0 at its start, its recordings one
// after the other, so that they name every point of any movie. A segment
// takes one kind or the other: from and to go with no inpoint, outpoint
// or duration.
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
  int64_t from_us = -1;  // on the movie's time line
  int64_t to_us = -1;
  bool on_movie_time_line() const { return from_us >= 0 || to_us >= 0; }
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

/// The script naming every segment with its in and out points, duration,
/// from and to, each path quoted so that ParseConcatScript (and the concat
/// demuxer) give it back unchanged. A path must not hold a NUL or a line
/// break (no path ParseConcatScript gives does).
std::string WriteConcatScript(const std::vector<ConcatSegment>& segments);

/// True when path names an existing regular file by an absolute path (no
/// protocol, no device, no pipe: nothing that could block a read).
bool IsLocalMediaFile(const char* path);

}  // namespace media

#endif  // PLATFORM_MEDIA_REFERENCE_MOVIE_H_
