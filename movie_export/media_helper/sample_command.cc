#include "movie_export/media_helper/sample_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "export_agent/export_agent.h"
#include "movie_export/progress_text.h"
#include "platform/media/test_pattern.h"

namespace movie_export {
namespace {

// What OUT names must be a new file (or, with --overwrite, a file to
// replace): never a directory, and never someone's file replaced unasked.
// *path is OUT made absolute, since the writer takes only absolute paths;
// false with *error set when nothing may be written there.
bool CheckSampleOutput(const SampleRequest& request, std::string* path, std::string* error) {
  const std::string& out = request.output;
  if (out.empty()) {
    *error = "OUT is empty; name the movie file to write";
    return false;
  }
  std::error_code ec;
  *path = std::filesystem::absolute(out, ec).string();
  if (ec) {
    *error = "cannot find where " + out + " is: " + ec.message();
    return false;
  }
  struct stat st;
  const bool exists = lstat(path->c_str(), &st) == 0;
  if ((exists && S_ISDIR(st.st_mode)) || out.back() == '/') {
    *error = out + " is a directory; name the movie file to write, e.g. " +
             (out.back() == '/' ? out : out + "/") + "sample.mov";
    return false;
  }
  if (exists && !request.overwrite) {
    *error = out + " already exists; not overwritten (use --overwrite to replace it)";
    return false;
  }
  // The writer never writes through a link, nor replaces one.
  if (exists && S_ISLNK(st.st_mode)) {
    *error = out + " is a symbolic link, which is never replaced; name the file itself";
    return false;
  }
  return true;
}

}  // namespace

int RunSampleCommand(const SampleRequest& request) {
  std::string path, error;
  if (!CheckSampleOutput(request, &path, &error)) {
    fprintf(stderr, "movie-export: sample: %s\n", error.c_str());
    return kExitJobFailed;
  }
  media::TestPatternOptions options;
  options.duration_s = request.duration_s;
  // 4:2:0 video needs even dimensions: rounded down, as an export's --size.
  options.width = std::max(2, request.width & ~1);
  options.height = std::max(2, request.height & ~1);
  // The rate as a fraction: whole rates exactly, others to 1/1000.
  int num = int(std::lround(request.frame_rate * 1000));
  int den = 1000;
  const int divisor = std::gcd(num, den);
  options.frame_rate_num = num / divisor;
  options.frame_rate_den = den / divisor;
  // A sound-only container gets the tone alone.
  const std::optional<export_agent::Format> format = export_agent::FormatForPath(request.output);
  options.video = !format || format->writes_picture;

  if (!media::WriteTestPatternMovie(path, options, &error)) {
    fprintf(stderr, "movie-export: sample: %s\n", error.c_str());
    return kExitJobFailed;
  }
  struct stat st;
  const int64_t bytes = stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
  char what[128] = "a tone";
  if (options.video) {
    snprintf(what, sizeof what, "%dx%d at %g frames per second, test pattern with a tone", options.width,
             options.height, request.frame_rate);
  }
  fprintf(stderr, "wrote %s: %s, %s%s\n", request.output.c_str(), FormatSeconds(request.duration_s).c_str(),
          what, bytes >= 0 ? (", " + FormatBytes(bytes)).c_str() : "");
  return kExitSuccess;
}

}  // namespace movie_export
