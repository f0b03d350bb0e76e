/*
 * Names channel layouts and copies them with a definite channel order.
 */
#include "platform/media/channel_layout.h"

namespace media {

std::string LayoutName(const AVChannelLayout& layout) {
  char name[128] = {0};
  // A name longer than 127 characters is cut to fit, still null-terminated.
  av_channel_layout_describe(&layout, name, sizeof name);
  return name;
}

bool CopyNamedLayout(const AVChannelLayout& layout, AVChannelLayout* out) {
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(out, layout.nb_channels);
    return true;
  }
  return av_channel_layout_copy(out, &layout) >= 0;
}

}  // namespace media
