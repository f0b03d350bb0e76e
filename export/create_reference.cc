#include <cstdio>

#include "agent/messages.h"
#include "agent/resources.h"
#include "export/job_params.h"
#include "export/jobs.h"

int32_t CreateReference(plist::Dictionary& job) {
  SBUpdateStatus(protocol::kExportState, -1.0f, -1);

  std::optional<std::string> path = BuildRealPath(job);
  const plist::Data* bytes = JobData(job, protocol::kExpMovieIn);
  if (!path || !bytes) return -50;
  SBRegisterFile(*path);

  // Neither the open nor the write is checked: the job reports success even
  // when nothing could be written, and the parent learns of the file only
  // through its registration.
  if (FILE* out = fopen(path->c_str(), "wb")) {
    fwrite(bytes->bytes().data(), 1, bytes->length(), out);
    fclose(out);
  }

  if (!IsTempOutFile(job)) SBUnregisterFile(*path);
  return 0;
}
