// The words psamp shows about itself: its manual, from which its manual page
// is also made.
#ifndef SAMPLER_PSAMP_HELP_H_
#define SAMPLER_PSAMP_HELP_H_

#include <string>

namespace psamp_command {

/// The usage line shown after a usage error.
std::string PsampUsageText();
/// The full manual shown by --help, laid out like a manual page.
std::string PsampHelpText();

}  // namespace psamp_command

#endif  // SAMPLER_PSAMP_HELP_H_
