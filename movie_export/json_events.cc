/*
 * Writes the course of a batch run as JSON lines. The batch calls the observer methods as things
 * happen, and Part, Profile and Summary add events of their own. Each handler defined here starts
 * an object with Event, adds its fields in a fixed order and passes the text to Emit. They share
 * the output stream and the start time taken at construction, so "t" counts from the same moment
 * throughout. Optional fields are left out when they have no value.
 */
#include "movie_export/json_events.h"

#include "export_agent/batch.h"
#include "movie_export/plist_json.h"
#include "movie_export/progress_text.h"
#include "platform/text/json_text.h"

namespace movie_export {

// The flush matters when out_ is a pipe or a file: stdio buffers those in blocks, and a program
// reading along would get events late.
void JsonEvents::Emit(const std::string& json) {
  fprintf(out_, "%s\n", json.c_str());
  fflush(out_);
}

namespace {

// Reads the clock when the object is begun, and puts "t" and "event" ahead of whatever the caller
// adds.
text::JsonObject Event(export_agent::Clock::time_point start, const char* event) {
  text::JsonObject o;
  o.AddReal("t", std::chrono::duration<double>(export_agent::Clock::now() - start).count());
  o.Add("event", event);
  return o;
}

}  // namespace

void JsonEvents::OnStateChanged(const export_agent::JobStatus& job) {
  text::JsonObject o = Event(start_, "state");
  o.Add("job", job.number).Add("state", StateName(job.state));
  // The input as given stands in when the plan has no path for it.
  o.Add("input", job.plan.input_path.empty() ? job.input : job.plan.input_path);
  if (!job.plan.output_path.empty()) o.Add("output", job.plan.output_path);
  if (job.pid > 0) o.Add("pid", int64_t(job.pid)).Add("port", int64_t(job.port));
  if (export_agent::IsFinished(job.state)) {
    o.AddReal("seconds", JobSeconds(job, export_agent::Clock::now()));
    // A negative size means there is none to report; 0 is still written.
    if (job.output_bytes >= 0) o.Add("bytes", job.output_bytes);
    // Reports the last code that is not 0: for codes 5, 7, 0 the walk from the end skips the 0 and
    // writes 7. With no such code both fields stay out.
    for (auto it = job.error_codes.rbegin(); it != job.error_codes.rend(); ++it) {
      if (*it != 0) {
        o.Add("code", int64_t(*it)).Add("codeText", export_agent::StatusCodeText(*it));
        break;
      }
    }
    if (job.state != export_agent::State::kSucceeded) o.Add("error", JobErrorText(job));
    if (job.exit_status >= 0) o.Add("exitStatus", job.exit_status);
    if (!job.agent_output.empty()) o.Add("agentOutput", job.agent_output);
  }
  Emit(o.Text());
}

void JsonEvents::OnAgentMessage(const export_agent::JobStatus& job, const export_agent::Value& message) {
  text::JsonObject o = Event(start_, "message");
  o.Add("job", job.number).AddRaw("message", ValueToJson(message));
  Emit(o.Text());
}

void JsonEvents::OnResource(const export_agent::JobStatus& job, const std::string& name, const char* action) {
  text::JsonObject o = Event(start_, "resource");
  o.Add("job", job.number).Add("resource", name).Add("action", action);
  Emit(o.Text());
}

void JsonEvents::OnStopRequested(int times) {
  text::JsonObject o = Event(start_, "stop");
  o.Add("times", times);
  Emit(o.Text());
}

void JsonEvents::Part(const SplitPartEvent& e) {
  const export_agent::JobStatus& part = e.part;
  text::JsonObject o = Event(start_, "part");
  o.Add("job", e.job).Add("segment", e.segment);
  if (e.segments > 0) o.Add("of", e.segments);
  o.AddReal("from", e.from_s);
  // Tests whether an end is set, not its value, so an end of 0 would still be written.
  if (e.to_s) o.AddReal("to", *e.to_s);
  o.Add("state", StateName(part.state)).AddReal("fraction", e.fraction);
  if (part.pid > 0) o.Add("pid", int64_t(part.pid));
  if (export_agent::IsFinished(part.state)) {
    o.AddReal("seconds", JobSeconds(part, export_agent::Clock::now()));
    if (part.state != export_agent::State::kSucceeded) o.Add("error", JobErrorText(part));
  }
  Emit(o.Text());
}

void JsonEvents::Profile(const export_agent::JobStatus& job, const JobProfile& p) {
  text::JsonObject o = Event(start_, "profile");
  o.Add("job", job.number);
  // p.read guards both the times here and the results path below, so they appear together or not
  // at all.
  if (p.read)
    o.AddReal("wallSeconds", p.wall_s).AddReal("userSeconds", p.user_s).AddReal("systemSeconds", p.system_s);
  if (p.agent_peak_resident_bytes >= 0) o.Add("agentPeakResidentBytes", p.agent_peak_resident_bytes);
  if (p.has_children) {
    o.Add("childrenResidentPrivateBytes", p.children_resident_private_bytes)
        .AddReal("childrenCpuSeconds", p.children_cpu_s);
  }
  if (p.read) o.Add("results", p.results_path);
  Emit(o.Text());
}

// Each comparison adds 1 or 0. A job in another state is counted in none of the three, so their
// sum can be less than the number of jobs.
void JsonEvents::Summary(const std::vector<export_agent::JobStatus>& jobs, int exit_status) {
  int succeeded = 0, failed = 0, cancelled = 0;
  for (const export_agent::JobStatus& job : jobs) {
    succeeded += job.state == export_agent::State::kSucceeded;
    failed += job.state == export_agent::State::kFailed;
    cancelled += job.state == export_agent::State::kCancelled;
  }
  text::JsonObject o = Event(start_, "summary");
  o.Add("succeeded", succeeded)
      .Add("failed", failed)
      .Add("cancelled", cancelled)
      .Add("exitStatus", exit_status);
  Emit(o.Text());
}

}  // namespace movie_export
