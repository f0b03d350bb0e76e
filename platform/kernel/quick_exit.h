// Ending a process without making its parent wait for the memory to be
// freed. The kernel frees a process's address space before it tells the
// parent the process has ended, and for a process holding a few hundred
// megabytes of frames that takes longer than everything else a cancel does.
// Here a helper that shares the address space (a clone with the same memory,
// no other resources, every signal blocked) holds it past the process's end:
// the process's threads end at once, the parent hears of it, and the helper,
// woken by the end of a pipe only the process held, ends after and frees the
// memory.
#ifndef PLATFORM_KERNEL_QUICK_EXIT_H_
#define PLATFORM_KERNEL_QUICK_EXIT_H_

namespace kernel {

/// Like _exit(code) (nothing flushed, no exit handlers run), with the
/// memory freed after the parent may reap the process. When the helper
/// cannot be made, plain _exit.
[[noreturn]] void ExitLeavingMemoryToHelper(int code);

}  // namespace kernel

#endif  // PLATFORM_KERNEL_QUICK_EXIT_H_
