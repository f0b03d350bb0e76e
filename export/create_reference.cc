#include <unistd.h>

#include <cerrno>
#include <memory>

#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "platform/media/output_file.h"

namespace {

// Writes all of bytes to fd: the media layer's status of the failed write.
media::Status WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return media::StatusFromOutputErrno(n < 0 ? errno : ENOSPC);
    done += size_t(n);
  }
  return media::kNoErr;
}

}  // namespace

int32_t CreateReference(plist::Dictionary& job) {
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);

  // Held until the job ends: by then the output has replaced it, or it is
  // removed.
  media::OutputPlaceholder placeholder;
  std::optional<std::string> path = BuildRealPath(job, &placeholder);
  const plist::Data* bytes = JobData(job, protocol::kExpMovieIn);
  if (!path || !bytes) return -50;
  // Like every other output, only at an absolute path: a relative one would
  // land wherever the agent happens to run.
  if ((*path)[0] != '/') return -50;
  SBRegisterFile(*path);

  // Written whole or not at all: a failed create, write or close reports the
  // reason (-43, -54, -36) and leaves nothing at the path.
  std::unique_ptr<media::OutputFile> out;
  media::Status status = media::OutputFile::Create(*path, &out);
  if (status == media::kNoErr) status = WriteAll(out->fd(), bytes->bytes());
  // Where a file system reports write errors late (network file systems,
  // write-back I/O errors), this is where they show.
  if (status == media::kNoErr && fdatasync(out->fd()) != 0 && errno != EINVAL) {
    status = media::StatusFromOutputErrno(errno);
  }
  if (status == media::kNoErr) status = out->Commit();
  if (status != media::kNoErr) return status;

  if (!IsTempOutFile(job)) SBUnregisterFile(*path);
  return 0;
}
