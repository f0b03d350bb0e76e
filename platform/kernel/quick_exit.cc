#include "platform/kernel/quick_exit.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace kernel {
namespace {

// The helper runs on this stack in the shared address space, and makes only
// raw system calls: it shares the memory, not the C library's thread state.
alignas(64) char helper_stack[16 * 1024];

int Helper(void* argument) {
  const int pipe_end = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  // Nothing of the process stays open through the helper (the parent waits
  // for the end of the link, and the output must not be held).
  if (pipe_end > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(pipe_end - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(pipe_end + 1), UINT_MAX, 0u);
  char byte;
  // The read ends when every thread of the process has ended.
  while (syscall(SYS_read, pipe_end, &byte, 1) < 0 && errno == EINTR) {
  }
  syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

void ExitLeavingMemoryToHelper(int code) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);  // the helper starts with this mask
    clone(Helper, helper_stack + sizeof helper_stack, CLONE_VM | SIGCHLD,
          reinterpret_cast<void*>(static_cast<intptr_t>(ends[0])));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  _exit(code);
}

}  // namespace kernel
