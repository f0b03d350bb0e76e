// Property-list files: the XML form of xml.h, read and written whole.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/plist/xml.h"

namespace plist {
namespace {

// Owns a file descriptor; closes it (unchecked) unless Close() was called.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  /// Closes now and reports the result, which for a written file is the
  /// last chance to learn of a failed write.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool SetError(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::string CallFailed(const char* call, const std::string& path) {
  return std::string(call) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool WriteDictionaryFile(const std::string& path, const Dictionary& d, std::string* error) {
  std::string xml;
  if (!WriteXml(d, &xml, error)) return false;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return SetError(error, CallFailed("open", path));
  size_t done = 0;
  while (done < xml.size()) {
    const ssize_t n = ::write(fd.get(), xml.data() + done, xml.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SetError(error, CallFailed("write", path));
    }
    done += static_cast<size_t>(n);
  }
  if (!fd.Close()) return SetError(error, CallFailed("close", path));
  return true;
}

DictionaryPtr ReadDictionaryFile(const std::string& path, std::string* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    SetError(error, CallFailed("open", path));
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    SetError(error, CallFailed("fstat", path));
    return nullptr;
  }
  // The size is a hint; reading goes on to the end of the file.
  std::string bytes;
  bytes.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, CallFailed("read", path));
      return nullptr;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  DictionaryPtr d = ReadXmlDictionary(bytes.data(), used, error);
  if (!d && error) *error = path + ": " + *error;
  return d;
}

}  // namespace plist
