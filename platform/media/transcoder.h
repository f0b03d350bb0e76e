// Export of one movie through an exporter: decode, filter (frame rate, size,
// pixel and sample formats), encode, mux into the exporter's format.
//
// Video: the first video track, through fps (when a frame rate is asked
// for), scale (to the requested size, even dimensions for 4:2:0) and format
// filters, into the exporter's video encoder with automatic threads; data
// rate, key-frame rate and quality from the settings. Audio: the first
// audio track, converted to the encoder's sample format, to 48 kHz stereo or
// (keep_audio_format) the source's rate and channels as far as the encoder
// takes them. Tracks the exporter cannot write are left out.
//
// Timestamps: the output starts at 0 at `start_us` into the movie (past the
// movie's own start time); the movie is read piece by piece, each from a
// key frame before its in-point, and exactly the frames shown (and the
// samples played) in [in, out) of each piece are kept, the later pieces
// converted to the first one's picture size and sound format. Packets are rescaled from each encoder's time
// base to the time base the muxer settled on in its header.
//
// Threads: with both tracks, audio runs on a worker thread of its own that
// opens the movie's source a second time (audio encoders are single-
// threaded and would hold up video); muxing and every progress callback
// stay on the caller's thread. A cancelled export returns without waiting
// for its codecs' threads to finish the frames they hold: the codecs are
// closed on the closer's thread (codec_closer.h).
#ifndef PLATFORM_MEDIA_TRANSCODER_H_
#define PLATFORM_MEDIA_TRANSCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/export_settings.h"
#include "platform/media/exporter_table.h"
#include "platform/media/media.h"
#include "platform/media/movie_input.h"
#include "platform/media/progress.h"

namespace media {

struct TranscodeRequest {
  const ExporterKind* kind = nullptr;
  /// The pieces the movie plays (they outlive the export).
  const std::vector<MoviePiece>* pieces = nullptr;
  bool local_only = true;  // how the pieces are opened
  /// Audio on a thread of its own, reading the pieces again.
  bool audio_thread = true;
  ExportSettings settings;
  bool keep_audio_format = false;
  int box_width = 0;  // both > 0: the size video is scaled to
  int box_height = 0;
  int64_t start_us = 0;      // from the movie's start
  int64_t duration_us = -1;  // -1: to the end
  int codec_threads = 0;     // each codec's (0: its own count)
  int decoder_threads = 0;   // each decoder's, when not 0, instead
};

/// Writes the export to output_path (an ordinary file, created by the
/// caller). first_input (may be null) is a demuxer over the first piece's
/// source, unread. Calls progress.Open() first and progress.Close() after the
/// trailer; returns -128 as soon as the callback asks to stop, -2010 when
/// the exporter can write none of the movie's tracks, -8960 for an encoder
/// failure, -36/-43/-54/-108 for the output, -2048/-2000 for the input,
/// -36 for an input whose media ends early, -50 for a frame rate above
/// kMaxFrameRate.
Status Transcode(std::unique_ptr<MovieInput> first_input, const TranscodeRequest& request,
                 const std::string& output_path, ProgressReporter& progress);

/// The highest frame rate an export takes: beyond it a rate is a mistake
/// (a saturated 16.16 value is 32768 per second) that would turn minutes of
/// movie into days of encoding.
constexpr int kMaxFrameRate = 1000;

}  // namespace media

#endif  // PLATFORM_MEDIA_TRANSCODER_H_
