// movie-export sample: writes a generated test movie, so that trying the
// command needs no movie of one's own.
#ifndef HOST_SAMPLE_COMMAND_H_
#define HOST_SAMPLE_COMMAND_H_

#include "host/command_line.h"

namespace host {

/// Writes the movie; returns the exit status.
int RunSampleCommand(const SampleRequest& request);

}  // namespace host

#endif  // HOST_SAMPLE_COMMAND_H_
