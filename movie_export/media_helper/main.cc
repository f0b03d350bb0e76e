// movie-export-media: the parts of movie-export that need the media
// libraries, in a program of their own, so that movie-export itself starts
// without loading them (they take longer to load than the command needs to
// serve a job's whole conversation).
//
//   movie-export-media sample OUT [--duration S] [--size WxH] [--fps N] [--overwrite]
//       what `movie-export sample` runs
//   movie-export-media duration PATH
//       prints the seconds of media in the movie at PATH ("12.5\n"); exit
//       status 1 when it cannot be told
//   movie-export-media start PATH
//       prints where the movie's time line starts, in seconds, and 1 when a
//       time on it names one point of the movie and every point has one,
//       else 0 (joined recordings, wrapped timestamps): "1.4 1\n"
//   movie-export-media readable PATH
//       prints how far its media can be read and how far its headers say it
//       goes, in seconds from its start ("0.85 2\n")
//   movie-export-media keyframes PATH T1 [T2 ...]
//       for planning a split export: prints the picture's frame duration and
//       whether there is sound ("0.033367 1\n"), then for each time (seconds
//       from the movie's start) the last key frame at or before it and the
//       first after it ("59.993 61.995\n", -1 for none); exit status 1
//       without a picture
//   movie-export-media flattenable PATH
//       exit status 0 when every track can be flattened into MOV; else 1,
//       and prints why not, naming the track
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "movie_export/command_line.h"
#include "movie_export/help_text.h"
#include "movie_export/media_helper/key_frames.h"
#include "movie_export/media_helper/movie_duration.h"
#include "movie_export/media_helper/sample_command.h"

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "keyframes") == 0) {
    std::vector<double> times;
    for (int i = 3; i < argc; ++i) times.push_back(atof(argv[i]));
    const std::optional<movie_export::KeyFramesNear> near = movie_export::MovieKeyFramesNear(argv[2], times);
    if (!near) return 1;
    printf("%.6f %d\n", near->frame_s, near->sound ? 1 : 0);
    for (const auto& [before, after] : near->around) printf("%.6f %.6f\n", before, after);
    return 0;
  }
  if (argc == 3) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(argv[2], ec).string();
    const std::string path = ec ? argv[2] : absolute;
    if (strcmp(argv[1], "duration") == 0) {
      const std::optional<double> seconds = movie_export::MovieDurationSeconds(path);
      if (!seconds) return 1;
      printf("%.6f\n", *seconds);
      return 0;
    }
    if (strcmp(argv[1], "start") == 0) {
      const std::optional<movie_export::MovieStart> start = movie_export::MovieStartSeconds(path);
      if (!start) return 1;
      printf("%.6f %d\n", start->start_s, start->names_every_point ? 1 : 0);
      return 0;
    }
    if (strcmp(argv[1], "flattenable") == 0) {
      const std::string refusal = movie_export::MovieFlattenRefusal(path);
      if (refusal.empty()) return 0;
      printf("%s\n", refusal.c_str());
      return 1;
    }
    if (strcmp(argv[1], "readable") == 0) {
      const std::optional<std::pair<double, double>> extent = movie_export::MovieReadableSeconds(path);
      if (!extent) return 1;
      printf("%.6f %.6f\n", extent->first, extent->second);
      return 0;
    }
  }
  movie_export::CommandLine command;
  std::string error;
  if (argc < 2 || strcmp(argv[1], "sample") != 0 ||
      !movie_export::ParseCommandLine(argc, argv, &command, &error)) {
    fprintf(stderr,
            "movie-export-media: %s\nusage: movie-export-media sample OUT [options] | duration PATH | start "
            "PATH | "
            "readable PATH\n",
            error.empty() ? "unknown request" : error.c_str());
    return movie_export::kExitUsage;
  }
  if (command.command == movie_export::Command::kHelp) {
    fputs(movie_export::HelpText().c_str(), stdout);
    return movie_export::kExitSuccess;
  }
  return movie_export::RunSampleCommand(command.sample);
}
