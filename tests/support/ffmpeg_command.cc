/*
 * Builds ffmpeg command lines, runs them through RunTool and reads results out of the text the
 * command leaves on standard error. FfmpegMovie makes source files and remembers them for the life
 * of the process, while DetectFields and LumaPsnr decode to the null output and parse the summary
 * their filter prints. A failed run or missing number turns into a not-ok or -1 result instead of
 * a partial one.
 */
#include "tests/support/ffmpeg_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/support/marked_movie.h"
#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

// The number after `label` in text, from its last occurrence; NaN if none.
double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.rfind(label);
  if (at == std::string::npos) return NAN;
  const char* start = text.c_str() + at + label.size();
  while (*start == ' ') ++start;
  // Identical pictures have an infinite PSNR. INFINITY passes LumaPsnr's NaN check and so compares
  // above any finite threshold.
  if (strncmp(start, "inf", 3) == 0) return INFINITY;
  char* end = nullptr;
  const double value = strtod(start, &end);
  return end == start ? NAN : value;
}

}  // namespace

bool RunFfmpeg(const std::vector<std::string>& args, std::string* log) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, log);
}

std::string FfmpegMovie(const std::vector<std::string>& args, const std::string& extension) {
  static TempDir* dir = new TempDir();  // outlives every test of the process
  static std::map<std::string, std::string>* made = new std::map<std::string, std::string>();
  static struct Cleanup {
    ~Cleanup() { delete dir; }
  } cleanup;
  std::string key = extension;
  for (const std::string& a : args) key += " " + a;
  auto it = made->find(key);
  if (it != made->end()) return it->second;
  // The number counts the movies made so far, and a failed command adds none. Its name is then
  // reused, which -y permits, and the same request runs again next time.
  const std::string path = dir->File("ffmpeg-" + std::to_string(made->size()) + extension);
  std::vector<std::string> command = {"-v", "error"};
  command.insert(command.end(), args.begin(), args.end());
  command.push_back(path);
  std::string log;
  if (!RunFfmpeg(command, &log)) {
    ADD_FAILURE() << "ffmpeg" << key << " failed: " << log;
    return "";
  }
  (*made)[key] = path;
  return path;
}

FieldCounts DetectFields(const std::string& path) {
  FieldCounts counts;
  std::string log;
  // The log level is left alone here, since idet prints its totals as information that "-v error"
  // would hide.
  if (!RunFfmpeg({"-hide_banner", "-nostats", "-i", path, "-map", "0:v:0", "-vf", "idet", "-f", "null", "-"},
                 &log)) {
    return counts;
  }
  const size_t single = log.rfind("Single frame detection:");
  if (single == std::string::npos) return counts;
  // idet also prints a multi-frame line with the same labels. Cutting out this one line keeps the
  // search for the last label from picking up those totals.
  const std::string line = log.substr(single, log.find('\n', single) - single);
  const double tff = NumberAfter(line, "TFF:");
  const double bff = NumberAfter(line, "BFF:");
  const double progressive = NumberAfter(line, "Progressive:");
  const double undetermined = NumberAfter(line, "Undetermined:");
  if (std::isnan(tff) || std::isnan(bff) || std::isnan(progressive) || std::isnan(undetermined))
    return counts;
  counts.top_first = int(tff);
  counts.bottom_first = int(bff);
  counts.progressive = int(progressive);
  counts.undetermined = int(undetermined);
  counts.ok = true;
  return counts;
}

double LumaPsnr(const std::string& distorted, const std::string& reference, const std::string& filter) {
  // Frames pair by their order, whatever the two files' time bases.
  const std::string graph =
      "[0:v:0]" + filter + ",settb=1/25,setpts=N[a];[1:v:0]settb=1/25,setpts=N[b];[a][b]psnr";
  std::string log;
  // The filter must not be empty, or the graph would begin with a stray comma; the default "null"
  // passes frames through.
  if (!RunFfmpeg({"-hide_banner", "-nostats", "-i", distorted, "-i", reference, "-filter_complex", graph,
                  "-f", "null", "-"},
                 &log)) {
    return -1;
  }
  const double y = NumberAfter(log, "PSNR y:");
  return std::isnan(y) ? -1 : y;
}

}  // namespace testing_support
