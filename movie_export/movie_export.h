// The movie-export command: parses the command line, runs the jobs through
// export agents with the display that fits standard error, and prints the
// summary.
#ifndef MOVIE_EXPORT_MOVIE_EXPORT_H_
#define MOVIE_EXPORT_MOVIE_EXPORT_H_

namespace movie_export {

/// The whole command; returns its exit status (kExitSuccess, ...).
int MovieExportMain(int argc, char** argv);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_MOVIE_EXPORT_H_
