#include "platform/media/media_log.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace media {
namespace {

constexpr size_t kMaxLines = 64;

// Codec threads log too, so the ring is shared under a lock.
struct Ring {
  std::mutex mutex;
  std::deque<std::string> lines;
  std::string partial;  // FFmpeg may log one line in several calls
};

Ring& TheRing() {
  static Ring* ring = new Ring();  // never destroyed: codec threads may log late
  return *ring;
}

void Append(Ring& ring, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  ring.lines.push_back(std::move(line));
  if (ring.lines.size() > kMaxLines) ring.lines.pop_front();
}

void Callback(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char text[1024];
  int prefix = 1;
  // Keeps FFmpeg's "[component @ 0x...]" prefix; the line is for people.
  av_log_format_line2(avcl, level, fmt, args, text, sizeof text, &prefix);
  Ring& ring = TheRing();
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.partial += text;
  if (!ring.partial.empty() && ring.partial.back() == '\n') {
    Append(ring, std::move(ring.partial));
    ring.partial.clear();
  }
}

}  // namespace

void InstallMediaLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Only errors reach the callback; the rest is not even formatted.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(Callback);
  });
}

void LogFailedCall(const char* call, int averror, const std::string& detail) {
  char message[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(averror, message, sizeof message);
  std::string line = call;
  if (!detail.empty()) line += "(" + detail + ")";
  line += ": ";
  line += message;
  LogMediaError(line);
}

void LogMediaError(const std::string& line) {
  Ring& ring = TheRing();
  std::lock_guard<std::mutex> lock(ring.mutex);
  Append(ring, "media: " + line);
}

std::vector<std::string> RecentMediaLog() {
  Ring& ring = TheRing();
  std::lock_guard<std::mutex> lock(ring.mutex);
  return {ring.lines.begin(), ring.lines.end()};
}

}  // namespace media
