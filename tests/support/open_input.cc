/*
 * Opens and analyses an input through FFmpeg, installing the log first so that it is in place for
 * both steps.
 */
#include "tests/support/open_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/media_log.h"

namespace testing_support {

media::InputContextPtr OpenInputWithStreams(const std::string& path, std::string* error) {
  media::InstallMediaLog();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    *error = "cannot open " + path;
    return nullptr;
  }
  // Owned from here on, so a failure below closes the input.
  media::InputContextPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) {
    *error = "no stream info in " + path;
    return nullptr;
  }
  return in;
}

}  // namespace testing_support
