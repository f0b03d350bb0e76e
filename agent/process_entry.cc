#include "agent/process_entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "agent_link/link.h"
#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "export/job_params.h"
#include "export/jobs.h"
#include "perf/task_log.h"
#include "platform/kernel/quick_exit.h"
#include "platform/media/exporter_table.h"
#include "platform/media/media.h"
#include "protocol/agent_exit.h"
#include "protocol/environment.h"
#include "publish/publish.h"

// The leak checker's entry, present only in a sanitizer build.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

struct JobKind {
  const char* name;
  int32_t (*run)(plist::Dictionary& job);
};
constexpr JobKind kJobKinds[] = {
    {protocol::kJobTypeReference, CreateReference},
    {protocol::kJobTypeExport, ExportMovie},
    {protocol::kJobTypeFlatten, FlattenMovie},
    {protocol::kJobTypeExportSession, ExportSession},
    {protocol::kJobTypeJoin, JoinMovie},
};

// Whether the parent said something since the job last looked (a cancel,
// most likely): the media layer then calls the job's progress callback,
// which reads it, without waiting for its cadence.
bool LinkHasNews() {
  struct pollfd link = {gSocket, POLLIN, 0};
  return poll(&link, 1, 0) > 0;
}

// What of the media library the job uses.
struct JobNeeds {
  // The movie's pictures: every job but an export to a sound-only exporter
  // reads them.
  bool pictures = true;
  // Filter graphs: the picture of an export or of an export session is
  // filtered on its way to the encoder (the sound is converted without a
  // graph); flatten, reference and join copy what they read.
  bool filters = false;
};

JobNeeds NeedsOf(const plist::Dictionary& job) {
  JobNeeds needs;
  const plist::String* type = plist::As<plist::String>(job.Find(protocol::kExpType));
  if (!type) return needs;
  needs.filters = type->text() == protocol::kJobTypeExportSession;
  if (type->text() != protocol::kJobTypeExport) return needs;
  media::ComponentDescription desc;
  GetComponentDescFromPList(job, &desc);
  const media::ExporterKind* kind = media::ExporterKindOf(media::FindExporter(0, desc));
  // An exporter not found fails the job before it reads anything.
  needs.pictures = !kind || (kind->flags & media::kWritesVideo);
  needs.filters = needs.pictures;
  return needs;
}

}  // namespace

int32_t Export(plist::Dictionary& job) {
  const plist::String* type = plist::As<plist::String>(job.Find(protocol::kExpType));
  if (!type) return 0;
  for (const JobKind& kind : kJobKinds) {
    if (type->text() == kind.name) return kind.run(job);
  }
  return 0;
}

void AgentMain(int argc, char** argv) {
  if (argc != 2) _exit(protocol::kExitWrongCommandLine);

  // The parent's share of the CPUs for this agent, read once: the media
  // layer is handed it (before it loads), the job dictionary does not carry
  // it.
  media::SetCodecThreadBudget(protocol::ThreadBudgetFromText(getenv(protocol::kThreadBudgetVariable)),
                              protocol::ThreadBudgetFromText(getenv(protocol::kDecoderThreadsVariable)));
  // Close-on-exec: programs the agent starts must not hold the link open.
  gSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  // The media library loads on a thread of its own from the start, while
  // the agent connects and the parent checks it and sends the job; the
  // filter library follows it for the jobs that filter, while they start.
  // The job's first use of either waits for what is left.
  std::promise<bool> job_filters;
  std::thread load_media([filters = job_filters.get_future()]() mutable {
    media::LoadFrameworkFor(false);
    media::SetFrameworkProgressProbe(&LinkHasNews);
    if (filters.get()) media::LoadFrameworkFor(true);
  });
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(gSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
    _exit(protocol::kExitNoConnection);

  gParams = SBRecvDictionary(gSocket, true);
  if (!gParams) _exit(protocol::kExitLinkLost);

  const JobNeeds needs = NeedsOf(*gParams);
  job_filters.set_value(needs.filters);
  if (!needs.pictures) media::SetFrameworkReadsPictures(false);

  SBLogTaskStart(*gParams);
  int32_t result = Export(*gParams);
  load_media.join();
  if (result == 0 && !SBCheckForCancel() && gParams->Find(protocol::kPublishStep)) result = Publish(*gParams);
  SBLogTaskEnd();
  if (result != 0) SBSendError(result);
  gParams.reset();

  const int code = gReadFail ? protocol::kExitLinkLost : gWriteFail ? protocol::kExitSendFailed : 0;
  // With the report sent and the output in place (or gone), nothing is
  // left for the exit handlers but freeing: the parent need not wait while
  // the kernel unmaps the libraries and frees the frames. A cancelled job's
  // codecs may still be finishing frames nobody wants on the media layer's
  // closer thread: the kernel stops them faster than the closer would close
  // them. A leak checker, when one is linked in, needs the normal exit.
  fflush(nullptr);
  if (gCanceled || !__lsan_do_leak_check) kernel::ExitLeavingMemoryToHelper(code);
  exit(code);
}
