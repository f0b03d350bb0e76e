// The system log: lines for whoever looks after the machine, written through
// one process-wide sink.
//
// The real sink is syslog(3) (facility user, tagged with the program's name
// and pid) and also copies each line to standard error, so that a machine
// without a log daemon, and the parent that captures our standard error,
// still see it. Tests put a capturing sink in its place.
#ifndef PLATFORM_OBJECT_SYSTEM_LOG_H_
#define PLATFORM_OBJECT_SYSTEM_LOG_H_

#include <string>
#include <vector>

namespace object {

class LogSink {
 public:
  virtual ~LogSink() = default;
  /// One line, without its line feed. The text is never read as a format.
  virtual void Write(const std::string& line) = 0;
};

/// Writes one line to the current sink.
void SystemLog(const std::string& line);

/// Replaces the sink while it lives and keeps every line written meanwhile;
/// the previous sink comes back when it goes. Not thread-safe (neither is the
/// agent).
class ScopedLogCapture final : public LogSink {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture() override;
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  void Write(const std::string& line) override { lines_.push_back(line); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  LogSink* previous_;
  std::vector<std::string> lines_;
};

}  // namespace object

#endif  // PLATFORM_OBJECT_SYSTEM_LOG_H_
