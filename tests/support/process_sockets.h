// The sockets another process holds open, read from /proc.
#ifndef TESTS_SUPPORT_PROCESS_SOCKETS_H_
#define TESTS_SUPPORT_PROCESS_SOCKETS_H_

#include <sys/types.h>

#include <vector>

namespace testing_support {

/// The descriptor numbers of every socket process pid has open (empty when
/// it is gone or cannot be read).
std::vector<int> SocketDescriptors(pid_t pid);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PROCESS_SOCKETS_H_
