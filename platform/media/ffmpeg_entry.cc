// The entry point through which Framework() finds the FFmpeg implementation,
// whether this library was linked in or loaded at run time.
#include "platform/media/ffmpeg_framework.h"

extern "C" __attribute__((visibility("default"))) media::Media* ea_media_framework() {
  static media::FfmpegMedia framework;
  return &framework;
}
