// Opening a media file for the tests' readers.
#ifndef TESTS_SUPPORT_OPEN_INPUT_H_
#define TESTS_SUPPORT_OPEN_INPUT_H_

#include <string>

#include "platform/media/av_handles.h"

namespace testing_support {

/// The demuxer of path with its streams found (and the media log
/// installed); null with *error set when it cannot be opened or has no
/// stream information.
media::InputContextPtr OpenInputWithStreams(const std::string& path, std::string* error);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_OPEN_INPUT_H_
