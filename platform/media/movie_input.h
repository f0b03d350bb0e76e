// An opened, probed demuxer over one movie source: the bytes of a movie
// file in memory, a checked reference script, or a local file.
//
// Every nested open FFmpeg makes on behalf of the movie (external data
// references of a .mov, segments of a playlist) passes through a guard: with
// local_only, only absolute paths of existing regular files are opened and
// the protocol whitelist is "file"; anything else is refused before any
// connection or read, and the open or read reports -2000.
#ifndef PLATFORM_MEDIA_MOVIE_INPUT_H_
#define PLATFORM_MEDIA_MOVIE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/av_handles.h"
#include "platform/media/media.h"
#include "platform/media/memory_block.h"
#include "platform/media/memory_input.h"

namespace media {

/// Where a movie's bytes are. Copyable.
struct MovieSource {
  enum class Kind { kBlock, kBytes, kFile };
  Kind kind = Kind::kBlock;
  const MemoryBlock* block = nullptr;  // kBlock: borrowed, read at every open
  std::shared_ptr<const void> owner;   // kBytes: keeps data alive
  const uint8_t* data = nullptr;       // kBytes
  size_t size = 0;                     // kBytes
  bool concat = false;                 // kBytes: a checked concat script
  std::string path;                    // kFile

  static MovieSource FromBlock(const MemoryBlock* block);
  /// data..data+size stays alive as long as owner does.
  static MovieSource FromBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t size);
  static MovieSource FromConcatScript(std::string script);
  static MovieSource FromFile(std::string path);
};

/// One span of media that a movie plays: a whole file, the span of a file
/// that a reference names, or the movie's own bytes. A movie plays its
/// pieces one after the other.
struct MoviePiece {
  MovieSource source;          // never a reference script
  int64_t in_us = 0;           // first time played, on the source's own time line
  int64_t out_us = INT64_MAX;  // first time not played
  int64_t length_us = 0;       // what the piece plays, as the headers tell
  // One of several recordings joined in one file, each on a time line of
  // its own (FindRecordings): the bytes it takes. Its packets are those
  // whose position lies inside; it is read from its first byte on.
  int64_t byte_begin = 0;
  int64_t byte_end = INT64_MAX;
  bool ranged() const { return byte_begin > 0 || byte_end != INT64_MAX; }
  /// Whether a packet at pos (-1: not known) is the piece's.
  bool Holds(int64_t pos) const { return pos < 0 || (pos >= byte_begin && pos < byte_end); }
};

/// What the rest of the layer knows of a movie without reading its media.
struct MovieInfo {
  int video_stream = -1;           // first video track (no cover pictures)
  int audio_stream = -1;           // first audio track
  int display_width = 0;           // of the first video track as it is shown: pixel
  int display_height = 0;          // aspect and display rotation applied
  int rotation = 0;                // display rotation, degrees clockwise: 0, 90, 180, 270
  int64_t start_us = 0;            // the movie's own start on its time line (< 0 only where it wraps)
  int64_t duration_us = 0;         // 0 when unknown
  std::vector<MoviePiece> pieces;  // filled by ResolveMovie
};

/// The display rotation of a video stream, degrees clockwise, rounded to
/// a quarter turn.
int DisplayRotation(const AVStream* stream);

/// What the packets a movie input reads are.
enum class PacketsOf {
  kMovie,  // the movie as it plays
  /// An ISO-family file's tracks' media as stored, on the media's own time
  /// lines, its edit lists not applied.
  kStoredMedia,
  /// As the container holds them, with their own times alone: no parser
  /// splits or joins them and no time is filled in, and the tracks are not
  /// probed (info() tells nothing). Cheap: for a scan of the times.
  kContainerTimes,
};

/// Whether the movies this process opens are read for their pictures (the
/// default) or for their sound alone, as a sound-only export reads them.
/// For the sound alone, an open of a file whose header describes every
/// track whole (the ISO family's does) takes the tracks as the header
/// describes them instead of decoding the first frames of each: the
/// pictures' decoder is never started. What the sound and the movie's
/// times need is the same either way. Set before the first open.
void SetPicturesRead(bool read);

class MovieInput {
 public:
  /// 0 and *out, or -2000 (a refused or missing reference), -2048 (not a
  /// movie: no demuxer, or no decodable audio or video track), -108.
  static Status Open(const MovieSource& source, bool local_only, std::unique_ptr<MovieInput>* out,
                     PacketsOf packets = PacketsOf::kMovie);
  MovieInput(const MovieInput&) = delete;
  MovieInput& operator=(const MovieInput&) = delete;

  AVFormatContext* format() const { return format_.get(); }
  const MovieInfo& info() const { return info_; }
  /// A nested open was refused since the open (a read then fails with
  /// -2000 rather than -2048).
  bool refused() const { return guard_.refused; }

  /// Positions the demuxer so that reading yields every packet needed to
  /// show `us` (on its own time line) and what follows: for each stream not
  /// discarded, the first packet read is a key frame at or before us. Where
  /// the demuxer's seek lands later (formats without an index seek by
  /// bytes), it seeks further back, down to the start. A key frame known
  /// only by its decoding time, in a track whose pictures are reordered
  /// (AVI), is passed over for the one before it. key_stream is the stream
  /// whose key frames matter (the video), or -1.
  void SeekBefore(int64_t us, int key_stream);
  /// Positions the demuxer for reading `piece` of the movie from `us` on: a
  /// joined recording from its first byte (its times may be another's
  /// too), any other piece as SeekBefore does (nothing to do at its start).
  void SeekInPiece(const MoviePiece& piece, int64_t us, int key_stream);
  bool local_only() const { return guard_.local_only; }

 private:
  MovieInput() = default;

  struct Guard {
    bool local_only = false;
    bool refused = false;
    int (*default_open)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  };
  static int GuardedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options);

  // Destroyed in reverse order: the demuxer is closed before its I/O and
  // the guard it calls.
  std::unique_ptr<MemoryInput> memory_;
  Guard guard_;
  InputContextPtr format_;
  MovieInfo info_;
};

/// The track by which a movie's media is judged whole or cut short: the
/// picture when the movie has one, else the sound; -1 when it has neither.
int JudgedStream(const MovieInfo& info);

/// How far one track's media was read against how far its container says
/// it goes, on the file's own time line (microseconds).
struct TrackExtent {
  int64_t read_us = 0;      // the end of the last packet read
  int64_t promised_us = 0;  // where the headers say the track ends
  bool cut_short = false;
};

/// Where a packet's media ends on its file's time line: its presentation
/// time plus its duration (a frame at the stream's rate when it has none);
/// INT64_MIN for a packet without a time, or one the demuxer found damaged
/// (the part of a frame that a file cut short still holds).
int64_t PacketEndUs(const AVStream* st, const AVPacket* packet);

/// The verdict on stream st of ctx, read to the end of its data, whose last
/// packet read ends at read_end_us, and the last of any track at
/// longest_end_us (INT64_MIN: nothing was read); limit_us caps what is
/// promised (the end of the span read). A track that has no duration of its
/// own is promised the movie's, which is its longest track's: that one is
/// held against it. Containers count durations from the start of the track
/// or from 0 (FLV, ASF): a track is cut short only when it ends earlier than
/// promised by more than its start offset and a frame. A duration guessed
/// from the bit rate promises nothing.
TrackExtent JudgeTrackExtent(const AVFormatContext* ctx, const AVStream* st, int64_t read_end_us,
                             int64_t longest_end_us, int64_t limit_us = INT64_MAX);

/// "the input ends at 0:00.81 of 0:02.00": the extent's times on a time line
/// whose 0 is origin_us of the file's.
std::string CutShortText(const TrackExtent& e, int64_t origin_us);

/// How far the media of the movie file at path can be read, against what
/// its headers promise, both on the movie's time line (0 = its start);
/// reads every packet, decodes none. *read_us < *expected_us: the file was
/// cut short (as JudgeTrackExtent says; otherwise both are the promise).
Status MeasureMovieFile(const std::string& path, int64_t* read_us, int64_t* expected_us);

/// The recordings joined end to end in the movie input reads (read through
/// to its end): where every stream's timestamps step back, or far forward,
/// the next recording begins, at the first byte of those steps. Empty when
/// there is one recording. Each piece is a recording of source, whole.
std::vector<MoviePiece> FindRecordings(MovieInput& input, const MovieSource& source);

/// Opens a movie's bytes (a block or bytes source) the way a movie open
/// does: a concat script is checked (ParseConcatScript), each segment probed
/// for its start and length, and the source becomes the rewritten script;
/// anything else stays as it is. On success *resolved and *info describe the
/// movie (info->pieces its segments, or the one piece of the movie's own
/// media), and *input (optional) is the probed demuxer over it, ready to
/// read from the start.
Status ResolveMovie(const MovieSource& bytes, bool local_only, MovieSource* resolved, MovieInfo* info,
                    std::unique_ptr<MovieInput>* input = nullptr);

}  // namespace media

#endif  // PLATFORM_MEDIA_MOVIE_INPUT_H_
