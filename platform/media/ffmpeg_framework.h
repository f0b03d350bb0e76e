// The media framework over FFmpeg. Framework() serves one instance of it;
// tests may make their own to start from a fresh state.
//
// Movies are described at open (streams, size, duration). The first export
// or flatten reads on from the demuxer the open probed with; later ones open
// the movie's source again. Disposing of a movie reads nothing of its
// source. Movie durations are in kTimeValuesPerSecond.
#ifndef PLATFORM_MEDIA_FFMPEG_FRAMEWORK_H_
#define PLATFORM_MEDIA_FFMPEG_FRAMEWORK_H_

#include <memory>
#include <string>

#include "platform/media/media.h"
#include "platform/media/progress.h"

namespace media {

class FfmpegMedia final : public Media {
 public:
  /// now is the clock of the progress cadence; tests pass a fake one so that
  /// which updates are due does not depend on the machine's pace.
  explicit FfmpegMedia(ProgressReporter::Now now = &ProgressReporter::Clock::now);

  void Enter() override;
  Status SetProcessProperty(FourCC property_class, FourCC property_id, uint32_t size,
                            const void* value) override;

  Status OpenMovie(PropertyRecord* records, size_t count, std::unique_ptr<Movie>* movie) override;
  UserData* GetMovieUserData(Movie& movie) override;
  Status GetUserDataItem(UserData& user_data, MemoryBlock& block, FourCC type, int32_t index) override;
  Status GetMovieProperty(Movie& movie, FourCC property_class, FourCC property_id, uint32_t size,
                          void* value) override;
  Status SetMovieProperty(Movie& movie, FourCC property_class, FourCC property_id, uint32_t size,
                          const void* value) override;
  Rect GetMovieBox(Movie& movie) override;
  void SetMovieBox(Movie& movie, const Rect& box) override;
  TimeValue GetMovieDuration(Movie& movie) override;
  void SetMovieProgressProc(Movie& movie, ProgressProc proc, intptr_t refcon) override;

  Component FindNextExporter(Component after, const ComponentDescription& desc) override;
  std::unique_ptr<Exporter> OpenExporter(Component component) override;
  int32_t ExporterCanDo(Exporter& exporter, int16_t selector) override;
  Status SetExporterProperty(Exporter& exporter, FourCC property_class, FourCC property_id, uint32_t size,
                             const void* value) override;
  Status LoadExporterSettings(Exporter& exporter, const MemoryBlock& settings) override;
  void SetExporterProgressProc(Exporter& exporter, ProgressProc proc, intptr_t refcon) override;

  Status NewDataRefFromPath(const std::string& path, int32_t path_style, uint32_t flags,
                            std::unique_ptr<DataRef>* ref, FourCC* ref_type) override;
  Status ExportMovieToDataRef(Exporter& exporter, const DataRef& ref, FourCC ref_type, Movie& movie,
                              TimeValue start, TimeValue duration) override;
  std::unique_ptr<Movie> FlattenMovieToDataRef(Movie& movie, int32_t flags, const DataRef& ref,
                                               FourCC ref_type, FourCC creator, int16_t script,
                                               int32_t create_flags) override;
  Status JoinMoviesToDataRef(Exporter& exporter, Movie& picture, Movie* sound, const DataRef& ref,
                             FourCC ref_type) override;

  std::unique_ptr<ExportSession> CreateExportSession(const MemoryBlock& serialized) override;
  Status PerformExportSession(ExportSession& session, ProgressProc proc, intptr_t refcon) override;

  Status GetMoviesError() override { return current_error_; }
  Status GetMoviesStickyError() override { return sticky_error_; }

  std::unique_ptr<MemoryBlock> NewMemoryBlock(size_t size) override;
  void SetCodecThreads(int threads, int decoder_threads) override {
    codec_threads_ = threads;
    decoder_threads_ = decoder_threads;
  }

 private:
  /// Every movie call ends here: the current error is its status, the
  /// sticky one the first non-zero status since Enter().
  Status Record(Status status);

  ProgressReporter::Now now_;
  bool local_only_ = false;
  int codec_threads_ = 0;
  int decoder_threads_ = 0;
  Status current_error_ = kNoErr;
  Status sticky_error_ = kNoErr;
};

/// The data reference type NewDataRefFromPath answers.
constexpr FourCC kPathDataRefType = Code("alis");

}  // namespace media

#endif  // PLATFORM_MEDIA_FFMPEG_FRAMEWORK_H_
