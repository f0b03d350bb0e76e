// Where the running program's executable is, from /proc/self/exe: the
// programs and libraries shipped beside it are found from there, whether it
// runs from a build tree or installed.
#ifndef PLATFORM_KERNEL_OWN_EXECUTABLE_H_
#define PLATFORM_KERNEL_OWN_EXECUTABLE_H_

#include <string>

namespace kernel {

/// The executable's absolute path; empty when it cannot be read.
std::string OwnExecutablePath();

/// Its directory, without a trailing slash; empty when unknown.
std::string OwnExecutableDirectory();

}  // namespace kernel

#endif  // PLATFORM_KERNEL_OWN_EXECUTABLE_H_
