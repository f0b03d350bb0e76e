#include "platform/media/video_filters.h"

#include <cstdio>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace media {

std::string VideoFilterChain(const VideoFilterSpec& spec) {
  std::string chain;
  auto add = [&chain](const std::string& filter) {
    if (!chain.empty()) chain += ",";
    chain += filter;
  };
  char text[128];
  if (spec.frame_rate.num > 0 && spec.frame_rate.den > 0) {
    snprintf(text, sizeof text, "fps=fps=%d/%d", spec.frame_rate.num, spec.frame_rate.den);
    add(text);
  }
  switch (spec.rotation) {
    case 90:
      add("transpose=dir=clock");
      break;
    case 180:
      add("hflip,vflip");
      break;
    case 270:
      add("transpose=dir=cclock");
      break;
    default:
      break;
  }
  snprintf(text, sizeof text, "scale=w=%d:h=%d", spec.width, spec.height);
  add(text);
  if (spec.square_pixels) add("setsar=1");
  add(std::string("format=pix_fmts=") + av_get_pix_fmt_name(spec.pixel_format));
  return chain;
}

}  // namespace media
