#include "platform/object/system_log.h"

#include <syslog.h>

namespace object {
namespace {

class Syslog final : public LogSink {
 public:
  void Write(const std::string& line) override {
    if (!opened_) {
      // LOG_PERROR: the same line on standard error. The tag is the
      // program's short name (glibc's default when ident is null).
      openlog(nullptr, LOG_PID | LOG_PERROR, LOG_USER);
      opened_ = true;
    }
    syslog(LOG_NOTICE, "%s", line.c_str());
  }

 private:
  bool opened_ = false;
};

Syslog gSyslog;
LogSink* gSink = &gSyslog;

}  // namespace

void SystemLog(const std::string& line) { gSink->Write(line); }

ScopedLogCapture::ScopedLogCapture() : previous_(gSink) { gSink = this; }
ScopedLogCapture::~ScopedLogCapture() { gSink = previous_; }

}  // namespace object
