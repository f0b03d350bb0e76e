// Reading /proc and /sys files: whole files into one reusable buffer, relative to a directory
// descriptor, and the small number scanning their text needs.

#ifndef PLATFORM_KERNEL_PROC_FILE_H_
#define PLATFORM_KERNEL_PROC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kernel {

/// An owned file descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// Opens `path` relative to `dirfd` (read-only, close-on-exec, retried on EINTR).
UniqueFd OpenAt(int dirfd, const char* path, int extra_flags = 0);

/// A growing byte buffer that whole files are read into. It keeps its storage between reads, so a
/// walk over every process allocates only when a file is larger than any before it.
class FileBuffer {
 public:
  /// Reads the whole file `path` relative to `dirfd`. Returns 0, or the error number of the failed
  /// open or read (retried on EINTR); the text read so far is then dropped.
  int ReadAt(int dirfd, const char* path);
  /// Reads the rest of the open file `fd`.
  int ReadFd(int fd);
  /// Reads at most `max_bytes` of the file.
  int ReadAtMost(int dirfd, const char* path, size_t max_bytes);
  /// Reads a file that the kernel makes whole on its first read (stat, status, io: one record),
  /// without the read that would only find its end: a read that does not fill the buffer ends it.
  /// Multi-record files (maps, smaps) return part of their text to a read and need ReadAt.
  int ReadRecordAt(int dirfd, const char* path);
  /// The same for a file the caller has opened.
  int ReadRecordFd(int fd);

  std::string_view text() const { return {data_.get(), size_}; }

 private:
  int Fill(int fd, size_t max_bytes, bool short_read_ends = false);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

/// Skips spaces and tabs, then reads an unsigned decimal number from `*text`, moving past it.
/// Returns 0 when there is no digit.
uint64_t ScanUnsigned(std::string_view* text);

/// Skips `count` space-separated fields of `*text`.
void SkipFields(std::string_view* text, int count);

/// The number after `key` at the start of a line of `text` (a line "key   123 kB"), or 0.
/// `key` includes its colon. Lines are searched from `*from`, which moves past the line found, so
/// keys in file order are found in one pass.
uint64_t FindKeyNumber(std::string_view text, std::string_view key, size_t* from);

}  // namespace kernel

#endif  // PLATFORM_KERNEL_PROC_FILE_H_
