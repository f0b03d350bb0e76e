// The words movie-export shows about itself.
#ifndef HOST_HELP_TEXT_H_
#define HOST_HELP_TEXT_H_

#include <string>

namespace host {

/// The short usage lines shown after a usage error.
std::string UsageText();
/// The full manual shown by --help, laid out like a manual page.
std::string HelpText();

}  // namespace host

#endif  // HOST_HELP_TEXT_H_
