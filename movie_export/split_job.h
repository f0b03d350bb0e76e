// A split export (--split): one export cut into parts that agents run side
// by side, then joined.
//
// For each input: the picture is cut at key frames into stretches of near
// equal length (split_plan.h); each stretch is an export job of its own,
// trimmed to it and writing the picture only (the exporter's picture row),
// and the sound of the whole range is one more job, through the sound row,
// encoded once so that it has no priming gap at any join. They run at once
// through the batch runner and the run's CPU plan, each writing into a
// private directory beside the output, which is removed in every case.
// When every part has succeeded, a "Join" job copies the parts, without
// encoding anything again, into the output: it was planned as the export
// itself would be (name, reservation, --overwrite, publish step), so that the
// output appears as an export's does, complete or not at all.
//
// The display sees one job per input: its progress is the parts' summed by
// their weight, Ctrl-C cancels every part, and the first part that fails
// stops the others and fails the job, naming its segment. An input that
// cannot be split (no picture, a format that writes sound only, too short,
// no key frame where a cut would go) is exported in one piece.
#ifndef MOVIE_EXPORT_SPLIT_JOB_H_
#define MOVIE_EXPORT_SPLIT_JOB_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export_agent/batch.h"
#include "movie_export/command_line.h"
#include "movie_export/split_layout.h"

namespace movie_export {

/// One part of a split export, as it changes state or moves on.
struct SplitPartEvent {
  int job = 0;                          // the export's number, as the display shows it
  const export_agent::JobStatus& part;  // the part's own job (state, pid, error...)
  double fraction = 0;                  // of the part done
  int segment = 0;                      // the picture part's number, from 1; 0: the sound
  int segments = 0;                     // how many picture parts (0: the sound)
  double from_s = 0;                    // what it covers, from the movie's start
  std::optional<double> to_s;           // nullopt: to the end of the movie
};

struct SplitRunConfig {
  /// The run's configuration; max_agents and cpu_slots are set per phase.
  export_agent::BatchOptions run;
  /// Shares the CPUs among agents running at once, of which encoding are
  /// picture parts (cpu_plan.h): sets cpu_slots and the thread budget in
  /// config.
  std::function<void(size_t agents, size_t encoding, export_agent::BatchOptions* config)> share_cpus;
  /// How many of an input's picture parts, written in format, encode at
  /// once; empty: all of them.
  std::function<size_t(const export_agent::Format& format, size_t parts)> parts_at_once;
  /// The media helper (movie-export-media); empty: nothing is split.
  std::string media_helper;
  /// CPU slots `--split auto` counts on.
  int slots = 1;
  /// Told of every change of a part's state, and of its progress by a
  /// hundredth at least (--json); empty: nobody.
  std::function<void(const SplitPartEvent&)> on_part;
  /// Makes the running phase stop as Ctrl-C would (its stop descriptor
  /// becomes readable): how a failed part stops the others.
  std::function<void()> stop_others;
};

/// Runs one export per input (split as request.split asks, where it can)
/// and returns one status per input, as export_agent::RunBatch does.
export_agent::BatchResult RunSplitExports(const ExportRequest& request,
                                          const std::vector<std::string>& inputs,
                                          const SplitRunConfig& config, export_agent::BatchPlanner& planner,
                                          export_agent::BatchObserver& observer);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SPLIT_JOB_H_
