/*
 * Runs a prepared export session: the job's bytes are copied into a memory block, a session is
 * created from that block, and it is performed once "CPU" is granted, with the job passed along
 * for ExportProgress.
 */
#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_media.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "platform/media/movie_open.h"

int32_t ExportSession(plist::Dictionary& job) {
  media::Media& m = media::Framework();
  media::EnterLocalOnly(m);

  const plist::Data* session_bytes = JobData(job, protocol::kExportSession);
  if (!session_bytes) return -50;
  std::unique_ptr<media::MemoryBlock> block = CopyToNewBlock(m, *session_bytes);
  if (!block) return -108;

  // The session writes where it was prepared to write: no output naming and
  // no file registration.
  std::unique_ptr<media::ExportSession> session = m.CreateExportSession(*block);
  // Still -108 when no session can be created from the block; a refused "CPU" request instead ends
  // with 0, nothing having been performed.
  int32_t status = -108;
  if (session) {
    SBUpdateStatus(protocol::kExportState, 0.0f, -1);
    status = 0;
    if (SBRequestResource(protocol::kResourceCPU)) {
      status = m.PerformExportSession(*session, ExportProgress, reinterpret_cast<intptr_t>(&job));
      if (status == 0) SBReleaseResource(protocol::kResourceCPU);
    }
  }
  block.reset();
  session.reset();
  return status;
}
