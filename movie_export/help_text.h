// The words movie-export shows about itself.
#ifndef MOVIE_EXPORT_HELP_TEXT_H_
#define MOVIE_EXPORT_HELP_TEXT_H_

#include <string>

namespace movie_export {

/// The short usage lines shown after a usage error.
std::string UsageText();
/// The full manual shown by --help, laid out like a manual page.
std::string HelpText();

}  // namespace movie_export

#endif  // MOVIE_EXPORT_HELP_TEXT_H_
