#include "publish/podcast.h"

#include <string>
#include <vector>

#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "platform/object/system_log.h"
#include "platform/object/task_launcher.h"
#include "protocol/diagnostics.h"
#include "protocol/job_keys.h"

namespace {

// The program's status, or kStatusNotFound with a log line when the job does
// not name a program and its arguments that can be launched.
int RunUpload(const plist::Dictionary& job) {
  const plist::String* program = plist::As<plist::String>(job.Find(protocol::kCmdLinePath));
  const plist::Array* items = plist::As<plist::Array>(job.Find(protocol::kSubmitArgs));
  std::vector<std::string> args;
  bool usable = program && items;
  // An empty array is usable and gives the program no arguments. One element that is not a string
  // rejects the whole job, since skipping it would shift the arguments after it.
  if (items) {
    for (const plist::ValuePtr& item : items->items()) {
      const plist::String* arg = plist::As<plist::String>(item.get());
      if (!arg) {
        usable = false;
        break;
      }
      args.push_back(arg->text());
    }
  }
  if (!usable) {
    object::SystemLog(std::string(protocol::kUploadNotStartedPrefix) + "the job needs \"" +
                      protocol::kCmdLinePath + "\" as a string and \"" + protocol::kSubmitArgs +
                      "\" as an array of strings");
    return object::kStatusNotFound;
  }
  const object::TaskOutcome outcome = object::LaunchAndWait(program->text(), args);
  if (!outcome.started) object::SystemLog(protocol::kUploadNotStartedPrefix + outcome.error);
  return outcome.status;
}

}  // namespace

int32_t PublishPodcast(plist::Dictionary& job) {
  if (!SBRequestResource(protocol::kResourceNetwork)) return 0;
  SBUpdateStatus(protocol::kUploadingState, -1.0f, -1);
  const int32_t status = RunUpload(job);
  // Success sends nothing further, so -1.0 remains the last progress this step reports.
  if (status == 0) return 0;
  SBUpdateStatus(protocol::kUploadingState, 2.0f, -1);
  SBSendError(status);
  return status;
}
