#include "publish/orvel_script.h"

#include <optional>
#include <string>

#include "agent_link/messages.h"
#include "agent_link/resources.h"
#include "platform/object/script_runner.h"
#include "platform/object/system_log.h"
#include "protocol/diagnostics.h"
#include "protocol/job_keys.h"
#include "publish/dynamic_call.h"

int32_t PublishOrvelScript(plist::Dictionary& job) {
  if (!SBRequestResource(protocol::kResourceScript)) return 0;
  SBUpdateStatus(protocol::kPublishState, -1.0f, -1);
  std::optional<std::string> script;
  if (const plist::String* source = plist::As<plist::String>(job.Find(protocol::kPublishScriptSource))) {
    script = BuildPublishScript(source->text(), job);
  }
  const std::optional<std::string> error = object::RunScript(script ? &*script : nullptr, "publish script");
  if (error) {
    // Also over the link: the parent may have nowhere to keep our standard
    // error (a full /tmp), and it quotes this line as the step's failure.
    object::SystemLog(protocol::kScriptErrorPrefix + *error);
    SBLog(protocol::kScriptErrorPrefix + *error);
    return -50;
  }
  SBReleaseResource(protocol::kResourceScript);
  return 0;
}
