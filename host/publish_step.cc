#include "host/publish_step.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/files/read_file.h"
#include "platform/plist/xml_text.h"
#include "protocol/job_keys.h"

namespace host {
namespace {

// The regular-file test is needed because a directory with search permission also passes access
// with X_OK.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool ResolveProgram(const std::string& name, std::string* path, std::string* error) {
  if (name.empty()) {
    *error = "--upload needs a program";
    return false;
  }
  // Made absolute, but symbolic links are kept: a program may behave by the
  // name it is started under.
  std::error_code ignored;
  // As in a shell, a name with a slash is a path and is never looked up in PATH.
  if (name.find('/') != std::string::npos) {
    *path = std::filesystem::absolute(name, ignored).string();
    if (IsExecutableFile(*path)) return true;
    *error = "--upload: " + name + " is not an executable file";
    return false;
  }
  const char* search = getenv("PATH");
  // The fixed list is used only when PATH is not set at all.
  std::stringstream dirs(search ? search : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry means the current directory: with PATH ":/usr/bin", "./name" is tried first.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (!IsExecutableFile(candidate)) continue;
    *path = std::filesystem::absolute(candidate, ignored).string();
    return true;
  }
  *error = "--upload: no program " + name + " in PATH";
  return false;
}

bool LoadPublishScript(const std::string& path, PublishRequest* request, std::string* error) {
  // Only a regular file of a script's size: a directory would read as a
  // script that does nothing, a FIFO or /dev/zero would never end.
  std::string text, why;
  if (files::ReadFile(path, files::kScriptFile, &text, &why) != files::ReadResult::kRead) {
    *error = "--publish-script: " + why;
    return false;
  }
  request->kind = PublishKind::kScript;
  request->script_path = path;
  request->script = std::move(text);
  if (request->script.find('\0') != std::string::npos) {
    *error = "--publish-script: " + path + " is not a text file";
    return false;
  }
  // The script travels in the job as text: UTF-8 holding no control
  // characters but tab, line feed and carriage return.
  if (!plist::CheckDocumentText(request->script.data(), request->script.size(), &why)) {
    *error = "--publish-script: " + path + " is not UTF-8 text (" + why + ")";
    return false;
  }
  return true;
}

bool NamesOutputPath(const PublishRequest& request) {
  if (request.kind != PublishKind::kUpload) return false;
  for (const std::string& arg : request.args) {
    // Only a whole argument counts: "{}" matches, "--file={}" does not.
    if (arg == kOutputPathArgument) return true;
  }
  return false;
}

void AddPublishStep(const PublishRequest& request, const std::string& output_path, plist::Dictionary* job) {
  switch (request.kind) {
    // Leaves the job dictionary untouched.
    case PublishKind::kNone:
      return;
    case PublishKind::kScript:
      job->Set(protocol::kPublishStep, plist::MakeString(protocol::kPublishStepScript));
      job->Set(protocol::kPublishScriptSource, plist::MakeString(request.script));
      return;
    case PublishKind::kUpload: {
      auto args = std::make_shared<plist::Array>();
      for (const std::string& arg : request.args) {
        // The same whole-argument comparison as in NamesOutputPath. With output /out/a.mp4, the
        // arguments "-f" and "{}" become "-f" and "/out/a.mp4"; the request keeps its "{}" and can
        // serve the next job.
        args->Append(plist::MakeString(arg == kOutputPathArgument ? output_path : arg));
      }
      job->Set(protocol::kPublishStep, plist::MakeString(protocol::kPublishStepPodcast));
      job->Set(protocol::kCmdLinePath, plist::MakeString(request.program));
      job->Set(protocol::kSubmitArgs, std::move(args));
      return;
    }
  }
}

}  // namespace host
