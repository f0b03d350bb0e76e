// A media framework for tests that need failures on demand: every call is
// logged, and each knob makes one call fail or answer as a test wants.
#ifndef TESTS_SUPPORT_FAKE_MEDIA_H_
#define TESTS_SUPPORT_FAKE_MEDIA_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/media/media.h"

namespace testing_support {

class FakeMedia : public media::Media {
 public:
  /// Installs itself as the framework; the real one comes back on
  /// destruction.
  FakeMedia();
  ~FakeMedia() override;

  // Knobs.
  media::Status open_status = 0;    // OpenMovie's result
  bool open_yields_movie = true;    // with status 0: whether a movie comes back
  media::Status current_error = 0;  // GetMoviesError
  media::Status sticky_error = 0;   // GetMoviesStickyError
  bool exporter_found = true;
  bool exporter_opens = true;
  int32_t can_do = 1;  // ExporterCanDo(-13)
  bool has_user_data = false;
  media::Status user_data_status = media::kUserDataNotFound;
  uint32_t user_data_aperture = 0;  // the 'apmd' item, when found
  uint8_t has_aperture_modes = 0;   // 'visu'/'hamd'
  media::Rect box{0, 0, 120, 160};
  media::Status data_ref_status = 0;
  bool data_ref_null = false;         // with status 0: no reference
  media::Status settings_status = 0;  // LoadExporterSettings
  media::Status export_status = 0;    // ExportMovieToDataRef
  bool flatten_yields_movie = true;
  bool session_creates = true;
  media::Status session_status = 0;  // PerformExportSession
  /// NewMemoryBlock fails from this call on (0-based count); -1 never.
  int fail_memory_block_at = -1;
  /// Fractions (16.16) the export, flatten or session reports through the
  /// installed progress callback; a non-zero answer ends it with -128.
  std::vector<media::Fixed> progress_steps;

  // What happened.
  std::vector<std::string> calls;
  std::vector<uint8_t> loaded_settings;  // the container LoadExporterSettings saw
  std::vector<uint8_t> opened_movie;     // the bytes OpenMovie was handed
  media::ComponentDescription found_desc;
  media::Rect set_box{};
  uint32_t set_aperture = 0;
  std::string data_ref_path;
  std::vector<media::Status> progress_answers;

  // media::Media
  void Enter() override;
  media::Status SetProcessProperty(media::FourCC cls, media::FourCC id, uint32_t size,
                                   const void* value) override;
  media::Status OpenMovie(media::PropertyRecord* records, size_t count,
                          std::unique_ptr<media::Movie>* movie) override;
  media::UserData* GetMovieUserData(media::Movie& movie) override;
  media::Status GetUserDataItem(media::UserData& user_data, media::MemoryBlock& block, media::FourCC type,
                                int32_t index) override;
  media::Status GetMovieProperty(media::Movie& movie, media::FourCC cls, media::FourCC id, uint32_t size,
                                 void* value) override;
  media::Status SetMovieProperty(media::Movie& movie, media::FourCC cls, media::FourCC id, uint32_t size,
                                 const void* value) override;
  media::Rect GetMovieBox(media::Movie& movie) override;
  void SetMovieBox(media::Movie& movie, const media::Rect& box) override;
  media::TimeValue GetMovieDuration(media::Movie& movie) override;
  void SetMovieProgressProc(media::Movie& movie, media::ProgressProc proc, intptr_t refcon) override;
  media::Component FindNextExporter(media::Component after, const media::ComponentDescription& desc) override;
  std::unique_ptr<media::Exporter> OpenExporter(media::Component component) override;
  int32_t ExporterCanDo(media::Exporter& exporter, int16_t selector) override;
  media::Status SetExporterProperty(media::Exporter& exporter, media::FourCC cls, media::FourCC id,
                                    uint32_t size, const void* value) override;
  media::Status LoadExporterSettings(media::Exporter& exporter, const media::MemoryBlock& settings) override;
  void SetExporterProgressProc(media::Exporter& exporter, media::ProgressProc proc, intptr_t refcon) override;
  media::Status NewDataRefFromPath(const std::string& path, int32_t style, uint32_t flags,
                                   std::unique_ptr<media::DataRef>* ref, media::FourCC* type) override;
  media::Status ExportMovieToDataRef(media::Exporter& exporter, const media::DataRef& ref, media::FourCC type,
                                     media::Movie& movie, media::TimeValue start,
                                     media::TimeValue duration) override;
  std::unique_ptr<media::Movie> FlattenMovieToDataRef(media::Movie& movie, int32_t flags,
                                                      const media::DataRef& ref, media::FourCC type,
                                                      media::FourCC creator, int16_t script,
                                                      int32_t create_flags) override;
  std::unique_ptr<media::ExportSession> CreateExportSession(const media::MemoryBlock& serialized) override;
  media::Status PerformExportSession(media::ExportSession& session, media::ProgressProc proc,
                                     intptr_t refcon) override;
  media::Status GetMoviesError() override;
  media::Status GetMoviesStickyError() override;
  std::unique_ptr<media::MemoryBlock> NewMemoryBlock(size_t size) override;
  void SetCodecThreads(int, int) override {}

  /// calls joined with "|".
  std::string CallLog() const;

 private:
  media::Status RunProgress(media::Movie* movie, int16_t operation);
  media::ProgressProc proc_ = nullptr;
  intptr_t refcon_ = 0;
  int memory_blocks_ = 0;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_FAKE_MEDIA_H_
