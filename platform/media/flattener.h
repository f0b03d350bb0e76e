// Flatten: every track of a movie copied, without re-encoding, into one
// self-contained MOV file whose movie header precedes the media data.
// A track whose codec MOV cannot carry fails the flatten (with a log line
// naming it); attachments and data tracks are left out. Packets keep their
// bytes and their timestamps (rescaled to the muxer's time bases), moved so
// that the copy starts at 0.
#ifndef PLATFORM_MEDIA_FLATTENER_H_
#define PLATFORM_MEDIA_FLATTENER_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/media/media.h"
#include "platform/media/movie_input.h"
#include "platform/media/progress.h"

namespace media {

/// Why a flatten of input fails for a track MOV cannot hold, naming the
/// track ("track 2 (subtitle, subrip) cannot be copied: ..."); empty when
/// every track can be copied.
std::string FlattenRefusal(const MovieInput& input);

/// Writes output_path (an ordinary file created by the caller). pieces are
/// the movie's (ResolveMovie): segments that differ in codec, size or
/// sound format fail with -50. segmented: the movie is a reference whose
/// pieces are read one by one from their own files (input gives the tracks
/// only); each piece's packets are copied from the key frame before its
/// in-point, and the tracks' edit lists show exactly [in, out) of each, one
/// after the other. -2010 when a track cannot be carried, -128 when the callback stops it,
/// -2048/-2000 for the input, -36/-43/-54/-108 for the output. On success *written describes the file written
/// (no need to probe it again). writes_once (may be empty) is called before
/// the first packet when the file is written once from start to end, its
/// header in room kept for it in front of the media (nothing is moved).
Status Flatten(MovieInput& input, const std::vector<MoviePiece>& pieces, bool segmented,
               const std::string& output_path, ProgressReporter& progress, MovieInfo* written,
               const std::function<void()>& writes_once = {});

}  // namespace media

#endif  // PLATFORM_MEDIA_FLATTENER_H_
