#include "platform/media/ffmpeg_framework.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "platform/files/write_behind.h"
#include "platform/media/export_session.h"
#include "platform/media/export_settings.h"
#include "platform/media/exporter_table.h"
#include "platform/media/flattener.h"
#include "platform/media/media_log.h"
#include "platform/media/movie_input.h"
#include "platform/media/output_file.h"
#include "platform/media/progress.h"
#include "platform/media/segment_join.h"
#include "platform/media/transcoder.h"

namespace media {
namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// A movie's user data. FFmpeg exposes no raw user-data items, so every
// item lookup answers "not found".
class FfmpegUserData final : public UserData {};

class FfmpegMovie final : public Movie {
 public:
  MovieSource source;
  MovieInfo info;
  // The demuxer the open probed with, unread since: the first export or
  // flatten starts from it instead of probing again. Closing it reads
  // nothing, so the movie may outlive its block with it.
  std::unique_ptr<MovieInput> fresh_input;
  // Tells a box that was set, even an empty one, from none: GetMovieBox then falls back to the
  // display size, and an export gets no box.
  bool box_set = false;
  Rect box;
  uint32_t aperture_mode = 0;
  ProgressProc progress = nullptr;
  intptr_t refcon = 0;
  FfmpegUserData user_data;
};

// An opened exporter: a table row plus the choices made before the export. kind points into the
// static table and is not owned.
class FfmpegExporter final : public Exporter {
 public:
  explicit FfmpegExporter(const ExporterKind* k) : kind(k) {}
  const ExporterKind* kind;
  ExportSettings settings;
  bool keep_audio_format = false;
  ProgressProc progress = nullptr;
  intptr_t refcon = 0;
};

// The one kind of data reference that export and flatten accept as a destination.
class PathDataRef final : public DataRef {
 public:
  explicit PathDataRef(std::string p) : path(std::move(p)) {}
  std::string path;
};

class FfmpegExportSession final : public ExportSession {
 public:
  explicit FfmpegExportSession(std::unique_ptr<SessionDescription> d) : description(std::move(d)) {}
  std::unique_ptr<SessionDescription> description;
};

// The movie's demuxer, ready to read from the start: the one left by the
// open when it is unused and opened under the same restriction, else a new
// one.
Status TakeInput(FfmpegMovie& m, bool local_only, std::unique_ptr<MovieInput>* input) {
  // Taken off the movie even when the restriction differs, so a demuxer is never handed out twice;
  // the next operation opens its own.
  std::unique_ptr<MovieInput> fresh = std::move(m.fresh_input);
  if (fresh && fresh->local_only() == local_only) {
    *input = std::move(fresh);
    return kNoErr;
  }
  return MovieInput::Open(m.source, local_only, input);
}

// The output file, its failure in the layer's log.
Status CreateOutput(const std::string& destination, std::unique_ptr<files::OutputFile>* file) {
  std::string why;
  const Status s = CreateOutputFile(destination, file, &why);
  if (s != kNoErr) LogMediaError(why.empty() ? "cannot create " + destination : why);
  return s;
}

// The written file in place and durable, its failure in the layer's log.
Status CommitOutput(files::OutputFile& file) {
  std::string why;
  const int err = file.Commit(&why);
  if (err != 0) LogMediaError(why);
  return StatusFromOutputErrno(err);
}

// Exports the movie of info as request asks, to destination. input (may
// be null) is the movie's demuxer, unread; it reads the movie's one piece
// when the movie is that piece (a reference's segments are read one by
// one, not through it).
Status RunExport(std::unique_ptr<MovieInput> input, const MovieSource& source, const MovieInfo& info,
                 bool local_only, TranscodeRequest request, const std::string& destination,
                 ProgressReporter& progress) {
  std::unique_ptr<files::OutputFile> file;
  if (Status s = CreateOutput(destination, &file); s != kNoErr) return s;
  request.pieces = &info.pieces;
  request.local_only = local_only;
  if (source.concat) input.reset();
  // A file the muxer writes once, from start to end, goes to the disk as
  // it is written; one whose header the muxer moves in front at the end
  // would go twice.
  files::WriteBehind write_behind;
  if (!request.kind->faststart) write_behind.Start(file->fd());
  const Status s = Transcode(std::move(input), request, file->temp_path(), progress);
  write_behind.Stop();
  if (s != kNoErr) return s;
  return CommitOutput(*file);
}

// Movie time is the unit of the interface, microseconds that of the layer
// inside; these two are the only conversions between them.
TimeValue ToMovieTime(int64_t us) { return av_rescale(us, kTimeValuesPerSecond, kMicrosecondsPerSecond); }

// [start, start + duration) of a movie of movie_us, in the request. The
// whole movie (as the jobs ask for it: 0 and the movie's duration) runs to
// the end of its media, not to its duration rounded to movie time, which
// would lose the last frame.
void SetRange(TimeValue start, TimeValue duration, int64_t movie_us, TranscodeRequest* request) {
  request->start_us = av_rescale(start, kMicrosecondsPerSecond, kTimeValuesPerSecond);
  request->duration_us = -1;
  if (start != 0 || duration < ToMovieTime(movie_us)) {
    request->duration_us = av_rescale(duration, kMicrosecondsPerSecond, kTimeValuesPerSecond);
  }
}

}  // namespace

FfmpegMedia::FfmpegMedia(ProgressReporter::Now now) : now_(now) { InstallMediaLog(); }

// The current error follows the latest call, while the sticky one keeps the first failure since
// Enter. After kParamErr, kNoErr and kMemFullErr, current is kMemFullErr and sticky is still
// kParamErr.
Status FfmpegMedia::Record(Status status) {
  current_error_ = status;
  if (status != kNoErr && sticky_error_ == kNoErr) sticky_error_ = status;
  return status;
}

// Clears both errors; without it an earlier failure would hold the sticky error and hide later
// ones.
void FfmpegMedia::Enter() {
  current_error_ = kNoErr;
  sticky_error_ = kNoErr;
}

Status FfmpegMedia::SetProcessProperty(FourCC property_class, FourCC property_id, uint32_t size,
                                       const void* value) {
  if (!kLocalFilesOnlyProperty.Is(property_class, property_id) || size != 1 || !value) {
    return Record(kParamErr);
  }
  // Takes effect on later opens. A demuxer already held by a movie is compared with this value in
  // TakeInput and replaced when the two differ.
  local_only_ = *static_cast<const uint8_t*>(value) != 0;
  return Record(kNoErr);
}

Status FfmpegMedia::OpenMovie(PropertyRecord* records, size_t count, std::unique_ptr<Movie>* movie) {
  // Cleared first, so the caller finds null after any failure.
  movie->reset();
  const MemoryBlock* block = nullptr;
  for (size_t i = 0; i < count; ++i) {
    PropertyRecord& r = records[i];
    r.status = kNoErr;
    if (kMovieMemoryBlockProperty.Is(r.property_class, r.property_id)) {
      // The value is a pointer to a block pointer. When several records carry a block, the last
      // one counts.
      if (r.value) block = *static_cast<const MemoryBlock* const*>(r.value);
    } else if (!kMovieActiveProperty.Is(r.property_class, r.property_id) &&
               !kMovieDontAskUserProperty.Is(r.property_class, r.property_id)) {
      // An unknown property is marked in its own record only; the open goes on and can still
      // succeed.
      r.status = kParamErr;
    }
  }
  if (!block) return Record(kParamErr);
  std::unique_ptr<FfmpegMovie> m(new (std::nothrow) FfmpegMovie());
  if (!m) return Record(kMemFullErr);
  // Fills the new movie's source, info and demuxer together. m stays local until this succeeds, so
  // a failed open frees whatever was filled in.
  if (Status s =
          ResolveMovie(MovieSource::FromBlock(block), local_only_, &m->source, &m->info, &m->fresh_input);
      s != kNoErr) {
    return Record(s);
  }
  *movie = std::move(m);
  return Record(kNoErr);
}

UserData* FfmpegMedia::GetMovieUserData(Movie& movie) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  // The user data is a member of the movie, so the pointer is good only while the movie lives.
  return m ? &m->user_data : nullptr;
}

Status FfmpegMedia::GetUserDataItem(UserData&, MemoryBlock&, FourCC, int32_t) {
  return Record(kUserDataNotFound);
}

Status FfmpegMedia::GetMovieProperty(Movie& movie, FourCC property_class, FourCC property_id, uint32_t size,
                                     void* value) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!m || !value) return Record(kParamErr);
  if (kHasApertureModesProperty.Is(property_class, property_id) && size == 1) {
    // No movie here carries aperture modes of its own.
    *static_cast<uint8_t*>(value) = 0;
    return Record(kNoErr);
  }
  if (kApertureModeProperty.Is(property_class, property_id) && size == 4) {
    // memcpy puts no alignment demand on the caller's buffer.
    std::memcpy(value, &m->aperture_mode, 4);
    return Record(kNoErr);
  }
  return Record(kParamErr);
}

Status FfmpegMedia::SetMovieProperty(Movie& movie, FourCC property_class, FourCC property_id, uint32_t size,
                                     const void* value) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!m || !value || !kApertureModeProperty.Is(property_class, property_id) || size != 4) {
    return Record(kParamErr);
  }
  // Kept and answered back; every mode displays the same here.
  std::memcpy(&m->aperture_mode, value, 4);
  return Record(kNoErr);
}

Rect FfmpegMedia::GetMovieBox(Movie& movie) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!m) return Rect{};
  // A set box hides the display size without altering info.
  if (m->box_set) return m->box;
  Rect r;
  r.bottom = int16_t(m->info.display_height);
  r.right = int16_t(m->info.display_width);
  return r;
}

void FfmpegMedia::SetMovieBox(Movie& movie, const Rect& box) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!m) return;
  m->box = box;
  m->box_set = true;
}

TimeValue FfmpegMedia::GetMovieDuration(Movie& movie) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!m) return 0;
  // Rounded to movie time. Passed back to an export with start 0, this very value is what SetRange
  // recognises as the whole movie.
  return ToMovieTime(m->info.duration_us);
}

// This callback reports flattening only; an export reports through the one set on its exporter.
void FfmpegMedia::SetMovieProgressProc(Movie& movie, ProgressProc proc, intptr_t refcon) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!m) return;
  m->progress = proc;
  m->refcon = refcon;
}

Component FfmpegMedia::FindNextExporter(Component after, const ComponentDescription& desc) {
  return FindExporter(after, desc);
}

std::unique_ptr<Exporter> FfmpegMedia::OpenExporter(Component component) {
  const ExporterKind* kind = ExporterKindOf(component);
  if (!kind) return nullptr;
  // Null can mean an unknown component or no memory; neither is recorded as an error.
  return std::unique_ptr<Exporter>(new (std::nothrow) FfmpegExporter(kind));
}

int32_t FfmpegMedia::ExporterCanDo(Exporter& exporter, int16_t selector) {
  return dynamic_cast<FfmpegExporter*>(&exporter) && selector == kSetExporterPropertySelector ? 1 : 0;
}

Status FfmpegMedia::SetExporterProperty(Exporter& exporter, FourCC property_class, FourCC property_id,
                                        uint32_t size, const void* value) {
  auto* e = dynamic_cast<FfmpegExporter*>(&exporter);
  if (!e || !value || !kKeepAudioFormatProperty.Is(property_class, property_id) || size != 1) {
    return kParamErr;
  }
  // Only a byte of exactly 1 turns this on; other values turn it off.
  e->keep_audio_format = *static_cast<const uint8_t*>(value) == 1;
  return kNoErr;
}

Status FfmpegMedia::LoadExporterSettings(Exporter& exporter, const MemoryBlock& settings) {
  auto* e = dynamic_cast<FfmpegExporter*>(&exporter);
  if (!e) return kParamErr;
  // On failure the exporter keeps the settings it had before.
  return ReadExportSettings(settings, &e->settings);
}

void FfmpegMedia::SetExporterProgressProc(Exporter& exporter, ProgressProc proc, intptr_t refcon) {
  auto* e = dynamic_cast<FfmpegExporter*>(&exporter);
  if (!e) return;
  e->progress = proc;
  e->refcon = refcon;
}

Status FfmpegMedia::NewDataRefFromPath(const std::string& path, int32_t, uint32_t,
                                       std::unique_ptr<DataRef>* ref, FourCC* ref_type) {
  ref->reset();
  // Only the form of the path is checked; the file is not touched until an export or flatten
  // creates it.
  if (path.empty() || path[0] != '/') return Record(kParamErr);
  ref->reset(new (std::nothrow) PathDataRef(path));
  if (!*ref) return Record(kMemFullErr);
  if (ref_type) *ref_type = kPathDataRefType;
  return Record(kNoErr);
}

Status FfmpegMedia::ExportMovieToDataRef(Exporter& exporter, const DataRef& ref, FourCC, Movie& movie,
                                         TimeValue start, TimeValue duration) {
  auto* e = dynamic_cast<FfmpegExporter*>(&exporter);
  auto* r = dynamic_cast<const PathDataRef*>(&ref);
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  if (!e || !r || !m || start < 0 || duration < 0) return Record(kParamErr);
  TranscodeRequest request;
  request.kind = e->kind;
  request.codec_threads = codec_threads_;
  request.decoder_threads = decoder_threads_;
  request.settings = e->settings;
  request.keep_audio_format = e->keep_audio_format;
  if (m->box_set) {
    request.box_width = m->box.right - m->box.left;
    request.box_height = m->box.bottom - m->box.top;
  }
  SetRange(start, duration, m->info.duration_us, &request);
  std::unique_ptr<MovieInput> input;
  if (!m->source.concat) {
    if (Status s = TakeInput(*m, local_only_, &input); s != kNoErr) return Record(s);
  }
  ProgressReporter progress(e->progress, &movie, e->refcon, kOperationExport, now_);
  return Record(RunExport(std::move(input), m->source, m->info, local_only_, request, r->path, progress));
}

std::unique_ptr<Movie> FfmpegMedia::FlattenMovieToDataRef(Movie& movie, int32_t, const DataRef& ref, FourCC,
                                                          FourCC, int16_t, int32_t) {
  auto* m = dynamic_cast<FfmpegMovie*>(&movie);
  auto* r = dynamic_cast<const PathDataRef*>(&ref);
  if (!m || !r) {
    Record(kParamErr);
    return nullptr;
  }
  std::unique_ptr<files::OutputFile> file;
  if (Status s = CreateOutput(r->path, &file); s != kNoErr) {
    Record(s);
    return nullptr;
  }
  // The result is a movie of its own, backed by the file written.
  std::unique_ptr<FfmpegMovie> result(new (std::nothrow) FfmpegMovie());
  if (!result) {
    Record(kMemFullErr);
    return nullptr;
  }
  std::unique_ptr<MovieInput> input;
  Status s = TakeInput(*m, local_only_, &input);
  ProgressReporter progress(m->progress, &movie, m->refcon, kOperationFlatten, now_);
  files::WriteBehind write_behind;
  if (s == kNoErr)
    s = Flatten(*input, m->info.pieces, m->source.concat || m->info.pieces.size() > 1, file->temp_path(),
                progress, &result->info, [&] { write_behind.Start(file->fd()); });
  write_behind.Stop();
  input.reset();
  if (s == kNoErr) s = CommitOutput(*file);
  if (s != kNoErr) {
    Record(s);
    return nullptr;
  }
  result->source = MovieSource::FromFile(r->path);
  Record(kNoErr);
  return result;
}

Status FfmpegMedia::JoinMoviesToDataRef(Exporter& exporter, Movie& picture, Movie* sound, const DataRef& ref,
                                        FourCC) {
  auto* e = dynamic_cast<FfmpegExporter*>(&exporter);
  auto* p = dynamic_cast<FfmpegMovie*>(&picture);
  auto* a = sound ? dynamic_cast<FfmpegMovie*>(sound) : nullptr;
  auto* r = dynamic_cast<const PathDataRef*>(&ref);
  if (!e || !p || !r || (sound && !a)) return Record(kParamErr);
  std::unique_ptr<files::OutputFile> file;
  if (Status s = CreateOutput(r->path, &file); s != kNoErr) return Record(s);
  ProgressReporter progress(e->progress, &picture, e->refcon, kOperationExport, now_);
  // The demuxers the opens left are not needed: the join reads each part
  // from its own file.
  p->fresh_input.reset();
  if (a) a->fresh_input.reset();
  Status s = JoinSegments(*e->kind, p->info.pieces, a ? &a->info.pieces : nullptr, local_only_,
                          file->temp_path(), progress);
  if (s == kNoErr) s = CommitOutput(*file);
  return Record(s);
}

std::unique_ptr<ExportSession> FfmpegMedia::CreateExportSession(const MemoryBlock& serialized) {
  std::unique_ptr<SessionDescription> d = ParseExportSession(serialized);
  if (!d) {
    Record(kParamErr);
    return nullptr;
  }
  // The session takes over the description, and with it the dictionary that owns the movie bytes.
  std::unique_ptr<ExportSession> session(new (std::nothrow) FfmpegExportSession(std::move(d)));
  Record(session ? kNoErr : kMemFullErr);
  return session;
}

Status FfmpegMedia::PerformExportSession(ExportSession& session, ProgressProc proc, intptr_t refcon) {
  auto* es = dynamic_cast<FfmpegExportSession*>(&session);
  if (!es) return Record(kParamErr);
  const SessionDescription& d = *es->description;
  TranscodeRequest request;
  ComponentDescription desc;
  desc.type = kExporterType;
  desc.subtype = d.exporter_subtype;
  desc.manufacturer = d.exporter_manufacturer;
  request.kind = ExporterKindOf(FindExporter(0, desc));
  request.codec_threads = codec_threads_;
  request.decoder_threads = decoder_threads_;
  if (!request.kind) {
    LogMediaError("export session: no such exporter");
    return Record(kParamErr);
  }
  if (d.settings) {
    std::unique_ptr<MemoryBlock> settings = MemoryBlock::New(d.settings->length());
    if (!settings) return Record(kMemFullErr);
    if (d.settings->length()) std::memcpy(settings->data(), d.settings->bytes().data(), d.settings->length());
    if (Status s = ReadExportSettings(*settings, &request.settings); s != kNoErr) return Record(s);
  }
  // As the movie export job configures its exporter.
  request.keep_audio_format = true;
  if (d.width > 0 && d.height > 0) {
    request.box_width = d.width;
    request.box_height = d.height;
  }
  const MovieSource bytes = MovieSource::FromBytes(es->description->dictionary,
                                                   d.source_movie->bytes().data(), d.source_movie->length());
  MovieSource source;
  MovieInfo info;
  std::unique_ptr<MovieInput> input;
  if (Status s = ResolveMovie(bytes, local_only_, &source, &info, &input); s != kNoErr) return Record(s);
  ProgressReporter progress(proc, nullptr, refcon, kOperationExport, now_);
  return Record(RunExport(std::move(input), source, info, local_only_, request, d.destination, progress));
}

std::unique_ptr<MemoryBlock> FfmpegMedia::NewMemoryBlock(size_t size) {
  std::unique_ptr<MemoryBlock> block = MemoryBlock::New(size);
  Record(block ? kNoErr : kMemFullErr);
  return block;
}

}  // namespace media
