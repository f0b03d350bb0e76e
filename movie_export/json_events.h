// --json: every message of every agent and every change of a job's state,
// one JSON object per line, flushed as it happens. Every object has "t"
// (seconds since the run started) and "event"; job events have "job" (its
// number, from 1):
//   {"event":"state","job":1,"state":"starting","input":...,"output":...,"pid":...,"port":...}
//   {"event":"message","job":1,"message":{...the agent's dictionary...}}
//   {"event":"resource","job":1,"resource":"CPU","action":"granted"}
//   {"event":"stop","times":1}
//   {"event":"profile","job":1,"wallSeconds":..,"userSeconds":..,"systemSeconds":..,
//    "agentPeakResidentBytes":..,"childrenResidentPrivateBytes":..,"childrenCpuSeconds":..,
//    "results":PATH}   (--profile: after the job's finished state; the children's figures only
//                       when a publish step left processes running, the times only when the
//                       results file was there)
//   {"event":"part","job":1,"segment":2,"of":6,"from":50.0,"to":100.0,"state":"running",
//    "fraction":0.25,"pid":...}   (--split: a part's state changed, or it moved on by a
//                      hundredth; the sound's part has "segment":0 and no "of"; "to" is left
//                      out for a part that runs to the movie's end; a finished state also
//                      carries "seconds", and "error" for a failure)
//   {"event":"summary","succeeded":2,"failed":0,"cancelled":0,"exitStatus":0}
// A finished state also carries "seconds", and "bytes" for an output,
// "code" and "error" (the same words as on the terminal) for a failure,
// "exitStatus" of the agent and its "agentOutput" when it wrote any.
#ifndef MOVIE_EXPORT_JSON_EVENTS_H_
#define MOVIE_EXPORT_JSON_EVENTS_H_

#include <cstdio>
#include <string>
#include <vector>

#include "export_agent/batch.h"
#include "movie_export/profile.h"
#include "movie_export/split_job.h"

namespace movie_export {

class JsonEvents final : public export_agent::BatchObserver {
 public:
  explicit JsonEvents(FILE* out) : out_(out), start_(export_agent::Clock::now()) {}

  void OnStateChanged(const export_agent::JobStatus& job) override;
  void OnAgentMessage(const export_agent::JobStatus& job, const export_agent::Value& message) override;
  void OnResource(const export_agent::JobStatus& job, const std::string& name, const char* action) override;
  void OnProgress(const export_agent::JobStatus&) override {}
  void OnStopRequested(int times) override;
  void OnTick(const std::vector<export_agent::JobStatus>&) override {}

  /// A part of a split export (--split).
  void Part(const SplitPartEvent& part);
  /// What a measured job cost (--profile).
  void Profile(const export_agent::JobStatus& job, const JobProfile& profile);
  /// The last line of the run.
  void Summary(const std::vector<export_agent::JobStatus>& jobs, int exit_status);

 private:
  void Emit(const std::string& json);

  FILE* out_;
  export_agent::Clock::time_point start_;
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_JSON_EVENTS_H_
