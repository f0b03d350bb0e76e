#include <memory>

#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "platform/media/output_file.h"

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
  std::unique_ptr<files::OutputFile> out;
  media::Status status = media::CreateOutputFile(*path, &out);
  if (status == media::kNoErr) {
    const std::vector<uint8_t>& data = bytes->bytes();
    status =
        media::StatusFromOutputErrno(out->Write({reinterpret_cast<const char*>(data.data()), data.size()}));
  }
  // A file system that reports write errors late (network file systems,
  // write-back I/O errors) shows them in the sync that Commit makes.
  if (status == media::kNoErr) status = media::StatusFromOutputErrno(out->Commit());
  if (status != media::kNoErr) return status;

  if (!IsTempOutFile(job)) SBUnregisterFile(*path);
  return 0;
}
