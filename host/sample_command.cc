/*
 * Writes a generated test movie as the request describes it, then reports the outcome on stderr
 * and through the exit status.
 */
#include "host/sample_command.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <numeric>

#include "host/progress_text.h"
#include "platform/media/test_pattern.h"

namespace host {

int RunSampleCommand(const SampleRequest& request) {
  media::TestPatternOptions options;
  options.duration_s = request.duration_s;
  options.width = request.width;
  options.height = request.height;
  // The rate as a fraction: whole rates exactly, others to 1/1000.
  int num = int(std::lround(request.frame_rate * 1000));
  int den = 1000;
  // 29.97 arrives as 29970/1000 and the divisor 10 reduces it to 2997/100; 25 arrives as
  // 25000/1000 and becomes 25/1.
  const int divisor = std::gcd(num, den);
  options.frame_rate_num = num / divisor;
  options.frame_rate_den = den / divisor;

  std::string error;
  if (!media::WriteTestPatternMovie(request.output, options, &error)) {
    fprintf(stderr, "movie-export: sample: %s\n", error.c_str());
    return kExitJobFailed;
  }
  struct stat st;
  // The size serves the message alone: when stat fails, -1 makes the line below leave it out, and
  // the run still ends in success.
  const int64_t bytes = stat(request.output.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
  char fps[32];
  snprintf(fps, sizeof fps, "%g", request.frame_rate);
  fprintf(stderr, "wrote %s: %s, %dx%d at %s frames per second, test pattern with a tone%s\n",
          request.output.c_str(), FormatSeconds(request.duration_s).c_str(), request.width, request.height,
          fps, bytes >= 0 ? (", " + FormatBytes(bytes)).c_str() : "");
  return kExitSuccess;
}

}  // namespace host
