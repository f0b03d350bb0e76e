#include <cstring>

#include "agent/messages.h"
#include "agent/resources.h"
#include "export/job_params.h"
#include "export/jobs.h"

int32_t ExportSession(plist::Dictionary& job) {
  using media::Code;
  media::Media& m = media::Framework();
  m.Enter();
  const uint8_t restrict_to_local_files = 1;
  m.SetProcessProperty(Code("qges"), Code("rfst"), 1, &restrict_to_local_files);

  const plist::Data* session_bytes = JobData(job, kExportSession);
  if (!session_bytes) return -50;
  std::unique_ptr<media::MemoryBlock> block = m.NewMemoryBlock(session_bytes->length());
  if (!block) return -108;
  memcpy(block->data(), session_bytes->bytes().data(), session_bytes->length());

  // The session writes where it was prepared to write: no output naming and
  // no file registration.
  std::unique_ptr<media::ExportSession> session = m.CreateExportSession(*block);
  int32_t status = -108;
  if (session) {
    SBUpdateStatus(kExportState, 0.0f, -1);
    status = 0;
    if (SBRequestResource(kResourceCPU)) {
      status = m.PerformExportSession(*session, ExportProgress, reinterpret_cast<intptr_t>(&job));
      if (status == 0) SBReleaseResource(kResourceCPU);
    }
  }
  block.reset();
  session.reset();
  return status;
}
