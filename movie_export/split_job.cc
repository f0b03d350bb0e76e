#include "movie_export/split_job.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "export_agent/batch.h"
#include "movie_export/cpu_plan.h"
#include "movie_export/duration_query.h"
#include "movie_export/private_directory.h"
#include "platform/media/exporter_table.h"
#include "platform/media/reference_movie.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"

namespace movie_export {
namespace {

// Hands the batch runner the jobs planned already.
class PlannedJobs final : public export_agent::BatchPlanner {
 public:
  PlannedJobs(std::vector<export_agent::PlannedJob> plans, export_agent::BatchPlanner& command)
      : plans_(std::move(plans)), command_(command) {}
  bool Plan(int number, const std::string&, export_agent::PlannedJob* plan, std::string*) override {
    *plan = plans_[size_t(number - 1)];
    return true;
  }
  std::optional<double> MediaSeconds(const export_agent::JobPlan&) override { return std::nullopt; }
  std::optional<std::string> ExplainFailure(const export_agent::JobPlan& plan, int32_t code) override {
    return command_.ExplainFailure(plan, code);
  }
  size_t size() const { return plans_.size(); }

 private:
  std::vector<export_agent::PlannedJob> plans_;
  export_agent::BatchPlanner& command_;
};

// One input's job as the display sees it, made of the jobs of the phase
// that runs (the parts, then the join). Jobs of a phase marked `shown`
// (the join, or an export in one piece) reach the display with their
// messages and resources; parts reach it only through the sum of their
// progress.
class PhaseObserver final : public export_agent::BatchObserver {
 public:
  PhaseObserver(export_agent::BatchObserver& display, std::vector<export_agent::JobStatus>& shown,
                size_t current)
      : display_(display), shown_(shown), current_(current) {}

  /// A new phase: its jobs' weights, what the earlier phases weigh, the
  /// whole; shown: see above; on_failed is told of a job that failed.
  void StartPhase(std::vector<double> weights, double before, double total, bool shown,
                  std::function<void(const export_agent::JobStatus&)> on_failed) {
    weights_ = std::move(weights);
    fractions_.assign(weights_.size(), 0);
    states_.assign(weights_.size(), export_agent::State::kQueued);
    before_ = before;
    total_ = total;
    phase_shown_ = shown;
    on_failed_ = std::move(on_failed);
    on_part_ = nullptr;
    told_.assign(weights_.size(), -1);
  }
  /// Told of every change of a job's state of this phase and of its
  /// progress, by a hundredth at least (job, its fraction done).
  void WatchParts(std::function<void(const export_agent::JobStatus&, double)> on_part) {
    on_part_ = std::move(on_part);
  }

  void OnStateChanged(const export_agent::JobStatus& job) override {
    const size_t k = size_t(job.number - 1);
    states_[k] = job.state;
    export_agent::JobStatus& s = shown_[current_];
    if (on_part_) on_part_(job, fractions_[k]);
    if (job.state == export_agent::State::kFailed && on_failed_) on_failed_(job);
    if (export_agent::IsFinished(job.state)) return;  // the phase's end says how the job ends
    if (phase_shown_) {
      s.pid = job.pid;
      s.port = job.port;
      s.holds_cpu = job.holds_cpu;
      if (!job.plan.output_path.empty()) s.plan.output_path = job.plan.output_path;
      s.publish_started = s.publish_started || job.publish_started;
    }
    export_agent::State state = export_agent::State::kStarting;
    for (export_agent::State st : states_) {
      if (st == export_agent::State::kRunning || st == export_agent::State::kPublishing ||
          st == export_agent::State::kUploading) {
        state = st;
        break;
      }
      if (st == export_agent::State::kWaitingForCpu || st == export_agent::State::kPreparing) state = st;
    }
    // Once running, the job runs until it ends.
    if (s.state == export_agent::State::kRunning && state != export_agent::State::kPublishing &&
        state != export_agent::State::kUploading)
      state = export_agent::State::kRunning;
    if (state == export_agent::State::kRunning && s.working == export_agent::Clock::time_point())
      s.working = export_agent::Clock::now();
    if (state != s.state) {
      s.state = state;
      display_.OnStateChanged(s);
    }
  }
  // A part's progress reaches the display as the job's: the parts summed.
  void OnAgentMessage(const export_agent::JobStatus& job, const export_agent::Value& message) override {
    const export_agent::Value* progress = message.Find(protocol::kProgressKey);
    double fraction = 0;
    if (!message.Find(protocol::kStatusKey) && progress && progress->ReadNumber(&fraction)) {
      const size_t k = size_t(job.number - 1);
      fractions_[k] = std::clamp(fraction, 0.0, 1.0);
      if (on_part_ && fractions_[k] >= told_[k] + 0.01) {
        told_[k] = fractions_[k];
        on_part_(job, fractions_[k]);
      }
      display_.OnAgentMessage(shown_[current_], SummedProgressMessage(message, Summed()));
      return;
    }
    if (phase_shown_) display_.OnAgentMessage(shown_[current_], message);
  }
  void OnResource(const export_agent::JobStatus&, const std::string& name, const char* action) override {
    if (phase_shown_) display_.OnResource(shown_[current_], name, action);
  }
  void OnProgress(const export_agent::JobStatus& job) override {
    fractions_[size_t(job.number - 1)] = job.fraction;
    export_agent::JobStatus& s = shown_[current_];
    s.fraction = std::max(s.fraction, Summed());
    if (s.working == export_agent::Clock::time_point()) s.working = export_agent::Clock::now();
    display_.OnProgress(s);
  }
  void OnStopRequested(int times) override {
    if (!internal_stop_) display_.OnStopRequested(times);
  }
  void OnTick(const std::vector<export_agent::JobStatus>&) override { display_.OnTick(shown_); }

  /// The fraction done of the whole job.
  double Summed() const {
    double done = before_;
    for (size_t k = 0; k < weights_.size(); ++k) done += weights_[k] * fractions_[k];
    return std::clamp(total_ > 0 ? done / total_ : 0.0, 0.0, 1.0);
  }

  /// The next stop comes from this side, not from the user.
  void MarkInternalStop() { internal_stop_ = true; }

 private:
  export_agent::BatchObserver& display_;
  std::vector<export_agent::JobStatus>& shown_;
  size_t current_;
  std::vector<double> weights_;
  std::vector<double> fractions_;
  std::vector<export_agent::State> states_;
  double before_ = 0;
  double total_ = 1;
  bool phase_shown_ = false;
  bool internal_stop_ = false;
  std::function<void(const export_agent::JobStatus&)> on_failed_;
  std::function<void(const export_agent::JobStatus&, double)> on_part_;
  std::vector<double> told_;  // the fraction each job's watcher was last told
};

class SplitRunner {
 public:
  SplitRunner(const ExportRequest& request, const std::vector<std::string>& inputs,
              const SplitRunConfig& config, export_agent::BatchPlanner& planner,
              export_agent::BatchObserver& display)
      : request_(request),
        format_(SplitFormat(request)),
        inputs_(inputs),
        config_(config),
        planner_(planner),
        display_(display) {}

  export_agent::BatchResult Run() {
    for (size_t i = 0; i < inputs_.size(); ++i) {
      export_agent::JobStatus job;
      job.number = int(i + 1);
      job.input = inputs_[i];
      shown_.push_back(std::move(job));
    }
    for (const export_agent::JobStatus& job : shown_) display_.OnStateChanged(job);
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (stopped_) {
        Finish(i, export_agent::State::kCancelled, "export cancelled");
        continue;
      }
      RunInput(i);
    }
    display_.OnTick(shown_);
    export_agent::BatchResult result;
    result.jobs = shown_;
    result.stopped = stopped_;
    return result;
  }

 private:
  void Finish(size_t i, export_agent::State state, const std::string& error) {
    export_agent::JobStatus& s = shown_[i];
    s.state = state;
    if (!error.empty()) s.error = error;
    if (state == export_agent::State::kSucceeded) s.fraction = 1;
    s.ended = export_agent::Clock::now();
    display_.OnStateChanged(s);
  }

  // The final job's outcome becomes the input's.
  void TakeOutcome(size_t i, const export_agent::JobStatus& job) {
    export_agent::JobStatus& s = shown_[i];
    s.plan = job.plan;
    s.error_codes = job.error_codes;
    s.publish_started = job.publish_started;
    s.exit_status = job.exit_status;
    s.error = job.error;
    s.output_bytes = job.output_bytes;
    s.agent_output = job.agent_output;
    s.pid = job.pid;
    s.port = job.port;
    s.holds_cpu = false;
    Finish(i, job.state, std::string());
  }

  // Runs the phase's jobs, agents at a time, of which encoding share the
  // CPUs.
  export_agent::BatchResult RunPhase(PhaseObserver& observer, PlannedJobs& jobs, size_t agents,
                                     size_t encoding) {
    export_agent::BatchOptions run = config_.run;
    run.max_agents = int(agents);
    if (config_.share_cpus) config_.share_cpus(agents, encoding, &run);
    std::vector<std::string> names(jobs.size(), inputs_[current_]);
    export_agent::BatchResult result = export_agent::RunBatch(run, names, jobs, observer);
    if (result.stopped && !internal_stop_) stopped_ = true;
    // A stop this side asked for that the phase did not read (its last job
    // had ended) must not stop the next one.
    if (internal_stop_ && run.stop_fd >= 0) {
      char bytes[64];
      while (read(run.stop_fd, bytes, sizeof bytes) > 0) {
      }
    }
    return result;
  }

  // A part: the export trimmed to stretch, of the one track `tracks` says,
  // into the parts' directory.
  bool PlanPart(const SplitStretch& stretch, uint32_t tracks, const std::string& output,
                std::optional<double> start_s, export_agent::PlannedJob* plan, std::string* error) {
    ExportRequest part = request_;
    part.format = format_.name;
    part.input = plan_input_;
    part.from_s = stretch.from_s;
    part.to_s = stretch.to_s;
    part.output = output;
    part.output_is_directory = false;
    part.overwrite = false;
    part.publish = export_agent::Publish();
    std::set<std::string> claimed;
    if (!export_agent::PlanJob(part, &claimed, plan, error, start_s)) return false;
    MakeSplitPart(tracks, plan);
    return true;
  }

  void RunInput(size_t i) {
    current_ = i;
    internal_stop_ = false;
    export_agent::JobStatus& s = shown_[i];
    s.started = export_agent::Clock::now();
    std::string error;
    export_agent::PlannedJob final_plan;
    if (!planner_.Plan(s.number, s.input, &final_plan, &error)) {
      Finish(i, export_agent::State::kFailed, error);
      return;
    }
    s.plan = final_plan;
    if (config_.run.want_media_seconds) s.media_seconds = planner_.MediaSeconds(final_plan);
    s.state = export_agent::State::kStarting;
    display_.OnStateChanged(s);
    plan_input_ = final_plan.input_path;

    const std::optional<SplitLayout> layout =
        LayOutSplit(request_, format_, final_plan.input_path, config_.media_helper, config_.slots);
    PhaseObserver observer(display_, shown_, i);
    if (!layout) {
      // In one piece, as without --split.
      PlannedJobs one({final_plan}, planner_);
      observer.StartPhase({1.0}, 0, 1.0, true, nullptr);
      export_agent::BatchResult result = RunPhase(observer, one, 1, 1);
      TakeOutcome(i, result.jobs.front());
      return;
    }

    // Beside the output, so that the parts (as big as the output) are on its
    // file system.
    PrivateDirectory directory(".movie-export-parts-",
                               {std::filesystem::path(final_plan.output_path).parent_path().string()});
    if (directory.path().empty()) {
      Finish(i, export_agent::State::kFailed,
             "export failed: no private directory for the parts could be made");
      return;
    }
    const std::optional<double> start_s = QueryTrimOrigin(config_.media_helper, plan_input_);
    const std::string extension = std::filesystem::path(final_plan.output_path).extension().string();
    const std::vector<SplitStretch>& stretches = layout->stretches;
    const bool sound = layout->sound;
    std::vector<export_agent::PlannedJob> parts;
    std::vector<double> weights = layout->weights;
    std::vector<media::ConcatSegment> picture;
    const double range_from = request_.from_s.value_or(0);
    for (size_t k = 0; k < stretches.size(); ++k) {
      export_agent::PlannedJob part;
      const std::string output = directory.path() + "/part-" + std::to_string(k + 1) + extension;
      if (!PlanPart(stretches[k], media::kWritesVideo, output, start_s, &part, &error)) {
        Finish(i, export_agent::State::kFailed, error);
        return;
      }
      media::ConcatSegment segment{output};
      // Placed by where the next one starts.
      if (const std::optional<int64_t> us = SegmentDurationUs(*layout, k, range_from))
        segment.duration_us = *us;
      picture.push_back(segment);
      parts.push_back(std::move(part));
    }
    const double picture_total = layout->picture_seconds;
    double total = picture_total;
    // The sound goes first: when the picture parts run a few at a time, it
    // then takes a place only while the first ones start, not after the last.
    std::string sound_path;
    if (sound) {
      export_agent::PlannedJob part;
      sound_path = directory.path() + "/sound" + extension;
      if (!PlanPart(SplitStretch{request_.from_s, request_.to_s, std::nullopt}, media::kWritesAudio,
                    sound_path, start_s, &part, &error)) {
        Finish(i, export_agent::State::kFailed, error);
        return;
      }
      weights.insert(weights.begin(), picture_total * kSplitSoundWeight);
      total += weights.front();
      parts.insert(parts.begin(), std::move(part));
    }
    const double join_weight = picture_total * kSplitJoinWeight;
    total += join_weight;

    // The parts, as many side by side as may encode at once (the sound
    // beside the first of them, cpu_plan.h); the first that fails stops the
    // others.
    const size_t picture_parts = stretches.size();
    const size_t first_picture = sound ? 1 : 0;
    const size_t at_once = std::clamp<size_t>(
        config_.parts_at_once ? config_.parts_at_once(format_, picture_parts) : picture_parts, 1,
        picture_parts);
    const SplitRunOrder order = PlanSplitRunOrder(layout->weights, at_once);
    // Each phase's jobs, as indexes into parts.
    std::vector<std::vector<size_t>> phases(2);
    if (sound) phases[0].push_back(0);
    for (size_t k : order.first) phases[0].push_back(first_picture + k);
    for (size_t k : order.rest) phases[1].push_back(first_picture + k);
    std::optional<export_agent::JobStatus> failed;
    size_t failed_part = 0;
    double done_weight = 0;
    for (const std::vector<size_t>& members : phases) {
      if (members.empty()) continue;
      std::vector<export_agent::PlannedJob> jobs;
      std::vector<double> phase_weights;
      for (size_t m : members) {
        jobs.push_back(parts[m]);
        phase_weights.push_back(weights[m]);
      }
      observer.StartPhase(phase_weights, done_weight, total, false, [&](const export_agent::JobStatus& job) {
        if (failed) return;
        failed = job;
        failed_part = members[size_t(job.number - 1)];
        internal_stop_ = true;
        observer.MarkInternalStop();
        if (config_.stop_others) config_.stop_others();
      });
      if (config_.on_part) {
        observer.WatchParts(
            [&, number = shown_[i].number](const export_agent::JobStatus& job, double fraction) {
              SplitPartEvent e{number, job, fraction, 0, 0, 0, std::nullopt};
              const size_t k = members[size_t(job.number - 1)];
              if (k >= first_picture) {
                e.segment = int(k - first_picture + 1);
                e.segments = int(picture_parts);
                e.from_s = stretches[k - first_picture].from_s.value_or(range_from);
                e.to_s = stretches[k - first_picture].to_s;
              } else {
                e.from_s = range_from;
                e.to_s = request_.to_s;
              }
              config_.on_part(e);
            });
      }
      PlannedJobs phase_jobs(std::move(jobs), planner_);
      // The first phase's jobs all at once; the rest at_once at a time.
      const bool first_phase = &members == &phases.front();
      const size_t agents = first_phase ? members.size() : std::min(at_once, members.size());
      const size_t encoding = first_phase ? order.first.size() : agents;
      export_agent::BatchResult result = RunPhase(observer, phase_jobs, agents, encoding);
      if (failed) {
        std::string which;
        if (failed_part >= first_picture) {
          which = SegmentWords(*layout, failed_part - first_picture, range_from);
        } else {
          which = "the sound";
        }
        shown_[i].agent_output = failed->agent_output;
        shown_[i].error_codes = failed->error_codes;
        Finish(i, export_agent::State::kFailed, which + ": " + failed->error);
        return;
      }
      if (stopped_ ||
          std::any_of(result.jobs.begin(), result.jobs.end(), [](const export_agent::JobStatus& j) {
            return j.state != export_agent::State::kSucceeded;
          })) {
        Finish(i, export_agent::State::kCancelled, "export cancelled");
        return;
      }
      for (double w : phase_weights) done_weight += w;
    }

    // The join: the export's own job, with the parts as its movie.
    export_agent::PlannedJob join = final_plan;
    MakeSplitJoin(media::WriteConcatScript(picture),
                  sound ? media::WriteConcatScript({media::ConcatSegment{sound_path}}) : std::string(),
                  &join);
    PlannedJobs join_job({join}, planner_);
    observer.StartPhase({join_weight}, total - join_weight, total, true, nullptr);
    export_agent::BatchResult joined = RunPhase(observer, join_job, 1, 1);
    export_agent::JobStatus outcome = joined.jobs.front();
    if (outcome.state == export_agent::State::kFailed) {
      const std::string refusal = SplitJoinRefusal(outcome.agent_output);
      if (!refusal.empty()) outcome.error = "export failed: the parts cannot be joined: " + refusal;
    }
    TakeOutcome(i, outcome);
  }

  const ExportRequest& request_;
  const export_agent::Format format_;  // what every job writes
  const std::vector<std::string>& inputs_;
  const SplitRunConfig& config_;
  export_agent::BatchPlanner& planner_;
  export_agent::BatchObserver& display_;
  std::vector<export_agent::JobStatus> shown_;
  size_t current_ = 0;
  std::string plan_input_;
  bool stopped_ = false;        // the user asked to stop
  bool internal_stop_ = false;  // this side stopped the phase
};

}  // namespace

export_agent::BatchResult RunSplitExports(const ExportRequest& request,
                                          const std::vector<std::string>& inputs,
                                          const SplitRunConfig& config, export_agent::BatchPlanner& planner,
                                          export_agent::BatchObserver& observer) {
  SplitRunner runner(request, inputs, config, planner, observer);
  return runner.Run();
}

}  // namespace movie_export
