// Progress for a standard error that is not a terminal (a pipe, a log
// file): plain lines, never redrawn. Each job gets a line when it starts
// working, at every 10 % of its progress, and when it ends; a failure is
// "INPUT → OUTPUT: <error>". With errors_only (-q) just the failures.
#ifndef MOVIE_EXPORT_PLAIN_PROGRESS_H_
#define MOVIE_EXPORT_PLAIN_PROGRESS_H_

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "export_agent/batch.h"

namespace movie_export {

class PlainProgress final : public export_agent::BatchObserver {
 public:
  PlainProgress(FILE* out, bool errors_only) : out_(out), errors_only_(errors_only) {}

  void OnStateChanged(const export_agent::JobStatus& job) override;
  void OnAgentMessage(const export_agent::JobStatus&, const export_agent::Value&) override {}
  void OnResource(const export_agent::JobStatus&, const std::string&, const char*) override {}
  void OnProgress(const export_agent::JobStatus& job) override;
  void OnStopRequested(int times) override;
  void OnTick(const std::vector<export_agent::JobStatus>&) override {}

 private:
  void Line(const std::string& text);

  FILE* out_;
  bool errors_only_;
  std::map<int, int> tenths_shown_;  // job number -> last multiple of 10 % shown
};

}  // namespace movie_export

#endif  // MOVIE_EXPORT_PLAIN_PROGRESS_H_
