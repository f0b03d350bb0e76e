/*
 * Reads files into one growing buffer and scans numbers out of their text. Each read method
 * empties the buffer and leaves the loop to Fill, which stops at end of file, at the byte limit
 * or, for single-record files, at a read that comes up short. A read replaces the text of the one
 * before, so a view from text() must be used up first.
 */
#include "platform/kernel/proc_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace kernel {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

UniqueFd OpenAt(int dirfd, const char* path, int extra_flags) {
  int fd;
  do {
    fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

int FileBuffer::ReadAt(int dirfd, const char* path) { return ReadAtMost(dirfd, path, SIZE_MAX); }

int FileBuffer::ReadAtMost(int dirfd, const char* path, size_t max_bytes) {
  size_ = 0;
  UniqueFd fd = OpenAt(dirfd, path);
  if (!fd.valid()) return errno;
  return Fill(fd.get(), max_bytes);
}

int FileBuffer::ReadRecordAt(int dirfd, const char* path) {
  size_ = 0;
  UniqueFd fd = OpenAt(dirfd, path);
  if (!fd.valid()) return errno;
  return ReadRecordFd(fd.get());
}

int FileBuffer::ReadRecordFd(int fd) {
  size_ = 0;
  return Fill(fd, SIZE_MAX, true);
}

int FileBuffer::ReadFd(int fd) {
  size_ = 0;
  return Fill(fd, SIZE_MAX);
}

int FileBuffer::Fill(int fd, size_t max_bytes, bool short_read_ends) {
  constexpr size_t kFirstCapacity = 64 * 1024;
  for (;;) {
    // Storage starts at 64 KiB and doubles only when full: a 100 KiB file read into a fresh buffer
    // grows it once, to 128 KiB.
    if (size_ == capacity_) {
      const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
      std::unique_ptr<char[]> data(new char[capacity]);
      if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
      data_ = std::move(data);
      capacity_ = capacity;
    }
    size_t want = capacity_ - size_;
    // size_ never passes max_bytes, so the subtraction cannot wrap; at the limit want becomes 0
    // and the read ends as a success.
    if (want > max_bytes - size_) want = max_bytes - size_;
    if (want == 0) return 0;
    const ssize_t got = read(fd, data_.get() + size_, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      size_ = 0;
      return error;
    }
    if (got == 0) return 0;
    size_ += static_cast<size_t>(got);
    if (short_read_ends && static_cast<size_t>(got) < want) return 0;
  }
}

uint64_t ScanUnsigned(std::string_view* text) {
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t')) ++i;
  uint64_t value = 0;
  while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>((*text)[i] - '0');
    ++i;
  }
  text->remove_prefix(i);
  return value;
}

void SkipFields(std::string_view* text, int count) {
  size_t i = 0;
  for (int field = 0; field < count; ++field) {
    while (i < text->size() && (*text)[i] == ' ') ++i;
    while (i < text->size() && (*text)[i] != ' ') ++i;
  }
  text->remove_prefix(i);
}

uint64_t FindKeyNumber(std::string_view text, std::string_view key, size_t* from) {
  size_t at = *from;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    // Only the start of a line can match. A miss leaves *from alone, so an absent key yields 0 and
    // the keys after it are still found.
    if (text.compare(at, key.size(), key) == 0) {
      std::string_view rest = text.substr(at + key.size(), end - at - key.size());
      *from = end;
      return ScanUnsigned(&rest);
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace kernel
