/*
 * Stateless integer arithmetic: frame lengths round to the nearest tick, clock text truncates.
 */
#include "platform/media/media_time.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace media {

int64_t FrameDuration(AVRational rate, AVRational tb) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  // 25/1 inverts to 1/25 s, 3600 ticks of 1/90000.
  return av_rescale_q(1, av_inv_q(rate), tb);
}

std::string ClockText(int64_t us) {
  char text[32];
  // 61239999 us gives 6123, printed as "1:01.23".
  const int64_t centis = std::max<int64_t>(us, 0) / 10000;
  snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(centis / 6000),
           static_cast<long long>(centis / 100 % 60), static_cast<long long>(centis % 100));
  return text;
}

}  // namespace media
