// The movie-export command: parses the command line, runs the jobs through
// export agents with the display that fits standard error, and prints the
// summary.
#ifndef HOST_MOVIE_EXPORT_H_
#define HOST_MOVIE_EXPORT_H_

namespace host {

/// The whole command; returns its exit status (kExitSuccess, ...).
int MovieExportMain(int argc, char** argv);

}  // namespace host

#endif  // HOST_MOVIE_EXPORT_H_
