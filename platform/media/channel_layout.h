// Channel layouts as the filters and encoders of the layer take them.
#ifndef PLATFORM_MEDIA_CHANNEL_LAYOUT_H_
#define PLATFORM_MEDIA_CHANNEL_LAYOUT_H_

#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace media {

/// The layout's name as a filter's options take it ("stereo", "5.1").
std::string LayoutName(const AVChannelLayout& layout);

/// Copies layout into *out (which the caller uninitialises), giving a
/// layout of unspecified order the default one of as many channels: filters
/// cannot name an unspecified order. False when out of memory.
bool CopyNamedLayout(const AVChannelLayout& layout, AVChannelLayout* out);

}  // namespace media

#endif  // PLATFORM_MEDIA_CHANNEL_LAYOUT_H_
