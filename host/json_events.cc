/*
 * Turns what happens during a run into lines of JSON. A handler starts its object with Event,
 * which stamps the time and the event's name, adds its fields, and passes the text to Emit, which
 * writes and flushes one line. Nothing is kept between events but the stream and the start time. A
 * figure that is not known has its key left out rather than written as null.
 */
#include "host/json_events.h"

#include "host/error_text.h"
#include "host/json_line.h"
#include "host/progress_text.h"

namespace host {

// Text() has no line break, so it is added here. Without the flush, stdio would hold lines back
// when out_ is a pipe or a file.
void JsonEvents::Emit(const std::string& json) {
  fprintf(out_, "%s\n", json.c_str());
  fflush(out_);
}

namespace {

JsonObject Event(Clock::time_point start, const char* event) {
  JsonObject o;
  o.AddReal("t", std::chrono::duration<double>(Clock::now() - start).count());
  o.Add("event", event);
  return o;
}

}  // namespace

void JsonEvents::OnStateChanged(const JobStatus& job) {
  JsonObject o = Event(start_, "state");
  o.Add("job", job.number).Add("state", JobStateName(job.state));
  // A plan that holds no path falls back to job.input.
  o.Add("input", job.plan.input_path.empty() ? job.input : job.plan.input_path);
  if (!job.plan.output_path.empty()) o.Add("output", job.plan.output_path);
  if (job.pid > 0) o.Add("pid", int64_t(job.pid)).Add("port", int64_t(job.port));
  if (IsFinished(job.state)) {
    o.AddReal("seconds", JobSeconds(job, Clock::now()));
    // Negative means no size is known; an output of 0 bytes is still reported.
    if (job.output_bytes >= 0) o.Add("bytes", job.output_bytes);
    // Takes the last code that is not zero: -50, -128, 0 reports -128. The break keeps "code" from
    // being added twice.
    for (auto it = job.error_codes.rbegin(); it != job.error_codes.rend(); ++it) {
      if (*it != 0) {
        o.Add("code", int64_t(*it)).Add("codeText", StatusCodeText(*it));
        break;
      }
    }
    if (job.state != JobState::kSucceeded) o.Add("error", JobErrorText(job));
    if (job.exit_status >= 0) o.Add("exitStatus", job.exit_status);
    if (!job.agent_output.empty()) o.Add("agentOutput", job.agent_output);
  }
  Emit(o.Text());
}

void JsonEvents::OnAgentMessage(const JobStatus& job, const plist::Dictionary& message) {
  JsonObject o = Event(start_, "message");
  o.Add("job", job.number).AddRaw("message", PlistToJson(message));
  Emit(o.Text());
}

void JsonEvents::OnResource(const JobStatus& job, const std::string& name, const char* action) {
  JsonObject o = Event(start_, "resource");
  o.Add("job", job.number).Add("resource", name).Add("action", action);
  Emit(o.Text());
}

void JsonEvents::OnStopRequested(int times) {
  JsonObject o = Event(start_, "stop");
  o.Add("times", times);
  Emit(o.Text());
}

void JsonEvents::Profile(const JobStatus& job, const JobProfile& p) {
  JsonObject o = Event(start_, "profile");
  o.Add("job", job.number);
  if (p.read)
    o.AddReal("wallSeconds", p.wall_s).AddReal("userSeconds", p.user_s).AddReal("systemSeconds", p.system_s);
  if (p.agent_resident_private_bytes >= 0) o.Add("agentResidentPrivateBytes", p.agent_resident_private_bytes);
  if (p.has_children) {
    o.Add("childrenResidentPrivateBytes", p.children_resident_private_bytes)
        .AddReal("childrenCpuSeconds", p.children_cpu_s);
  }
  if (p.read) o.Add("results", p.results_path);
  Emit(o.Text());
}

void JsonEvents::Summary(const std::vector<JobStatus>& jobs, int exit_status) {
  int succeeded = 0, failed = 0, cancelled = 0;
  for (const JobStatus& job : jobs) {
    // Each comparison adds 0 or 1. A job in another state is in none of the three counts.
    succeeded += job.state == JobState::kSucceeded;
    failed += job.state == JobState::kFailed;
    cancelled += job.state == JobState::kCancelled;
  }
  JsonObject o = Event(start_, "summary");
  o.Add("succeeded", succeeded)
      .Add("failed", failed)
      .Add("cancelled", cancelled)
      .Add("exitStatus", exit_status);
  Emit(o.Text());
}

}  // namespace host
