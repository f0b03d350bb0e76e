// The entry point through which Framework() finds the FFmpeg implementation,
// whether this library was linked in or loaded at run time.
#include "platform/media/ffmpeg_framework.h"
#include "platform/media/movie_input.h"
#include "platform/media/progress.h"

extern "C" __attribute__((visibility("default"))) media::Media* ea_media_framework() {
  static media::FfmpegMedia framework;
  return &framework;
}

extern "C" __attribute__((visibility("default"))) void ea_media_set_pictures_read(bool read) {
  media::SetPicturesRead(read);
}

extern "C" __attribute__((visibility("default"))) void ea_media_set_progress_probe(
    media::ProgressProbe probe) {
  media::SetProgressProbe(probe);
}
