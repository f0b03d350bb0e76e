// How a movie-export run shares the CPUs it may use among its agents: how
// many encode at once (the "CPU" slots) and how many threads each codec of
// an agent may start (handed to the agent in its environment).
//
// By default every agent that runs at once encodes at once, and each
// agent's codecs count threads as they would alone on the CPUs the run may
// use: left to themselves (no budget) when those are the CPUs of the
// affinity mask, which the codecs count themselves; one and a half threads
// per CPU (the H.264 encoder's own choice) when a cgroup quota lowers them
// below the mask, which the codecs cannot see. Splitting the CPUs among the
// agents instead leaves CPUs idle once the first agents finish, as the
// rest cannot grow their threads: bench/batch_bench measures the
// candidates (see the README).
#ifndef MOVIE_EXPORT_CPU_PLAN_H_
#define MOVIE_EXPORT_CPU_PLAN_H_

#include <cstddef>
#include <string>
#include <vector>

namespace movie_export {

struct CpuPlan {
  int slots = 1;
  /// Each codec's thread count; 0: none given, each codec's own count.
  int threads_per_agent = 0;
};

/// usable_cpus: the CPUs the run may use (the affinity mask lowered to a
/// cgroup quota); affinity_cpus: those of the affinity mask, what a codec
/// counts when left to choose; agents_at_once: the most agents that run
/// together (-j, or fewer when there are fewer jobs); requested_slots:
/// --cpu-slots, 0 when not given. Each count below 1 is taken as 1.
CpuPlan PlanCpus(int usable_cpus, int affinity_cpus, int agents_at_once, int requested_slots);

/// How many picture parts of a split export encode at once, of parts
/// parts, when they are written in format (its name: "mp4").
/// An encoder holds its look-ahead and reference frames whatever its thread
/// count (a 1080p H.264 encoder some 420 MB with one thread, 510 MB with
/// three, 550 MB with four; the export in one piece, with the CPUs to
/// itself, 700 MB), so parts running side by side hold about that many
/// times the memory of the export in one piece. H.264 parts therefore run
/// two at a time (PlanSplitRunOrder): two of three threads each on 6 CPUs,
/// their decoders of one, and the sound beside them hold 1.48x the memory
/// of the export in one piece and take 0.87x its time (bench/split_bench,
/// a 5-minute movie). A VP9 encoder's memory
/// (360 MB at 1080p) is the same with one thread or six, and the time it
/// saves over the export in one piece comes only from parts of one thread
/// each keeping every CPU busy: webm's VP9 parts all run at once, those of
/// the H.264 formats (mov, mp4, m4v, 3gp) two at a time.
int SplitPartsAtOnce(const std::string& format, int parts);

/// The thread count of each codec of the parts of a split export, at_once
/// of which encode together on usable_cpus: one thread per CPU shared among
/// them, at least 1. Unlike a batch's jobs, the parts are of near equal
/// length and end together, so none is left to fill the CPUs alone; and an
/// encoder's memory grows with its threads, which parts running as if alone
/// would multiply by their count.
int SplitPartThreads(int usable_cpus, int at_once);

/// The thread count of each decoder of a part whose codecs have
/// part_threads (SplitPartThreads): a third of them, at least 1. Decoding
/// is a small share of an export's work next to encoding, and each frame
/// thread of a decoder holds a context and a picture of its own: a 1080p
/// H.264 part of three threads decoding with one took the same time, 4 %
/// less CPU and 20 MB less memory than with three.
int SplitPartDecoderThreads(int part_threads);

/// The order in which the picture parts of a split export run, at_once of
/// them encoding together, given each part's length (any unit): `first`,
/// the at_once longest, start together beside the sound, and `rest`, the
/// others, longest first, each starting as one before it ends. The sound
/// (one CPU for a few seconds a minute of movie) thus never takes the
/// place of a picture part, which left the CPUs that part would have used
/// idle at the start while it ran and at the end while the part it had
/// delayed finished alone; and the longest parts going first leave the
/// shortest for the end, where the last ones finish nearest together. The
/// indexes are into seconds; every part is in one of the two lists.
struct SplitRunOrder {
  std::vector<size_t> first;
  std::vector<size_t> rest;
};
SplitRunOrder PlanSplitRunOrder(const std::vector<double>& seconds, size_t at_once);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_CPU_PLAN_H_
