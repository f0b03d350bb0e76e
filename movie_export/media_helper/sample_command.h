// movie-export sample: writes a generated test movie, so that trying the
// command needs no movie of one's own.
#ifndef MOVIE_EXPORT_MEDIA_HELPER_SAMPLE_COMMAND_H_
#define MOVIE_EXPORT_MEDIA_HELPER_SAMPLE_COMMAND_H_

#include "movie_export/command_line.h"

namespace movie_export {

/// Writes the movie; returns the exit status.
int RunSampleCommand(const SampleRequest& request);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_MEDIA_HELPER_SAMPLE_COMMAND_H_
