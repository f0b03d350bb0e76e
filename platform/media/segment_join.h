// Join of a split export: the parts that agents exported side by side put
// together into the exporter's format without re-encoding anything.
//
// The picture comes from a movie's pieces, one after the other: each piece
// is a whole file that an exporter's picture-only row wrote from one stretch
// of the source, starting with a key frame. Piece k is placed at the sum of
// the earlier pieces' lengths (the reference's `duration`, which the parent
// sets to the stretch each was cut to), so that every frame keeps the time
// it would have in an export made in one go. The sound, when there is one,
// is the whole range exported once by the sound-only row: its packets are
// copied as they are, priming and all, so that there is no gap at any join.
//
// The pieces must have been encoded alike: the same codec, size and stream
// headers (the parameter sets a decoder is given once for the whole track).
// Pieces whose headers differ are refused (-50), with a log line naming the
// first that differs: copying them would make a file that decodes wrongly
// after the join.
#ifndef PLATFORM_MEDIA_SEGMENT_JOIN_H_
#define PLATFORM_MEDIA_SEGMENT_JOIN_H_

#include <string>
#include <vector>

#include "platform/media/exporter_table.h"
#include "platform/media/media.h"
#include "platform/media/movie_input.h"
#include "platform/media/progress.h"

namespace media {

/// Writes output_path (an ordinary file created by the caller) in kind's
/// format, header first where the format has one. picture: the pieces of
/// the picture (at least one); sound: the pieces of the sound movie, whose
/// first is copied whole (null or empty: no sound). -50 for pieces that
/// cannot be joined, -2010 when a piece holds no picture, -128 when the
/// callback stops it, -2048/-2000 for the inputs, -36/-43/-54/-108 for the
/// output.
Status JoinSegments(const ExporterKind& kind, const std::vector<MoviePiece>& picture,
                    const std::vector<MoviePiece>* sound, bool local_only, const std::string& output_path,
                    ProgressReporter& progress);

}  // namespace media

#endif  // PLATFORM_MEDIA_SEGMENT_JOIN_H_
