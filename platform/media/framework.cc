#include "platform/media/ffmpeg_framework.h"
#include "platform/media/media.h"

namespace media {
namespace {

Media* g_testing_framework = nullptr;

}  // namespace

Media& Framework() {
  if (g_testing_framework) return *g_testing_framework;
  static FfmpegMedia real;
  return real;
}

void SetFrameworkForTesting(Media* media) { g_testing_framework = media; }

}  // namespace media
