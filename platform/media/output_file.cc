#include "platform/media/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

extern "C" {
#include <libavutil/error.h>
}

#include "platform/media/errors.h"
#include "platform/media/media_log.h"

namespace media {

std::string TemporaryPathFor(const std::string& destination) {
  return destination + ".partial-" + std::to_string(getpid());
}

Status OutputFile::Create(const std::string& destination, std::unique_ptr<OutputFile>* out) {
  out->reset();
  std::string temp_path = TemporaryPathFor(destination);
  int fd;
  do {
    fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    LogFailedCall("open", AVERROR(err), temp_path);
    return StatusFromOutputErrno(err);
  }
  close(fd);
  out->reset(new (std::nothrow) OutputFile(destination, std::move(temp_path)));
  if (!*out) {
    unlink(TemporaryPathFor(destination).c_str());
    return kMemFullErr;
  }
  return kNoErr;
}

OutputFile::~OutputFile() {
  if (!committed_) unlink(temp_path_.c_str());
}

Status OutputFile::Commit() {
  if (rename(temp_path_.c_str(), destination_.c_str()) != 0) {
    const int err = errno;
    LogFailedCall("rename", AVERROR(err), destination_);
    return StatusFromOutputErrno(err);
  }
  committed_ = true;
  return kNoErr;
}

}  // namespace media
