/*
 * Stands in for the media framework: tests set public fields to choose each outcome, run the code
 * under test, then read back what was recorded. Calls that open, set up or run something append to
 * calls, and the handles given out append a "dispose" entry when destroyed, so one list shows work
 * and cleanup in order. Queries such as GetMovieBox, and SetMovieProperty, leave no entry. The
 * export, flatten and session paths share one callback slot, which RunProgress drives before the
 * configured result is returned.
 */
#include "tests/support/fake_media.h"

#include <cstring>

#include "platform/big_endian.h"

namespace testing_support {
namespace {

using media::Status;

// Writes its "dispose" entry through a pointer to the calls list of the FakeMedia that made it.
// That object must therefore outlive the handles it gives out.
class LoggedHandle {
 public:
  LoggedHandle(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~LoggedHandle() { log_->push_back("dispose " + name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class FakeMovie : public media::Movie, LoggedHandle {
 public:
  using LoggedHandle::LoggedHandle;
  media::UserData user_data;
};
class FakeExporter : public media::Exporter, LoggedHandle {
  using LoggedHandle::LoggedHandle;
};
class FakeDataRef : public media::DataRef, LoggedHandle {
  using LoggedHandle::LoggedHandle;
};
class FakeSession : public media::ExportSession, LoggedHandle {
  using LoggedHandle::LoggedHandle;
};

// Takes the most significant byte first, so 0x61626364 becomes "abcd".
std::string CodeText(media::FourCC c) { return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)}; }

}  // namespace

FakeMedia::FakeMedia() { media::SetFrameworkForTesting(this); }
// Passes nullptr rather than whatever was installed before, so nested instances do not put each
// other back.
FakeMedia::~FakeMedia() { media::SetFrameworkForTesting(nullptr); }

std::string FakeMedia::CallLog() const {
  std::string joined;
  for (const std::string& c : calls) joined += (joined.empty() ? "" : "|") + c;
  return joined;
}

void FakeMedia::Enter() { calls.push_back("enter"); }

Status FakeMedia::SetProcessProperty(media::FourCC cls, media::FourCC id, uint32_t size, const void* value) {
  // A value is read only when it is one byte wide; other sizes are logged as -1 without touching
  // the pointer.
  calls.push_back("process property " + CodeText(cls) + "/" + CodeText(id) + "=" +
                  std::to_string(size == 1 ? *static_cast<const uint8_t*>(value) : -1));
  return 0;
}

Status FakeMedia::OpenMovie(media::PropertyRecord* records, size_t count,
                            std::unique_ptr<media::Movie>* movie) {
  calls.push_back("open movie");
  // Only the first record is examined, and only its class is compared. Its value points to a
  // MemoryBlock pointer, not to the block itself, hence the extra dereference. The bytes are
  // copied so that a test can inspect them after the caller's block is gone.
  if (count >= 1 && records[0].property_class == media::kMovieMemoryBlockProperty.property_class) {
    const auto* block = *static_cast<media::MemoryBlock* const*>(records[0].value);
    opened_movie.assign(block->data(), block->data() + block->size());
  }
  // With open_yields_movie off, status 0 comes back while *movie stays as the caller left it.
  if (open_status == 0 && open_yields_movie) *movie = std::make_unique<FakeMovie>(&calls, "movie");
  return open_status;
}

media::UserData* FakeMedia::GetMovieUserData(media::Movie& movie) {
  // The downcast holds only for movies this class made, in OpenMovie or FlattenMovieToDataRef. The
  // pointer leads into the movie and dies with it.
  return has_user_data ? &static_cast<FakeMovie&>(movie).user_data : nullptr;
}

Status FakeMedia::GetUserDataItem(media::UserData&, media::MemoryBlock& block, media::FourCC, int32_t) {
  // The default status is kUserDataNotFound, so a test must set user_data_status to 0 before
  // user_data_aperture is delivered.
  if (user_data_status != 0) return user_data_status;
  block.Resize(4);
  StoreBigEndian32(block.data(), user_data_aperture);
  return 0;
}

Status FakeMedia::GetMovieProperty(media::Movie&, media::FourCC, media::FourCC id, uint32_t size,
                                   void* value) {
  // Other ids or sizes still return 0 but leave *value unwritten, so the caller's initial value
  // shows through.
  if (id == media::kHasApertureModesProperty.property_id && size == 1)
    *static_cast<uint8_t*>(value) = has_aperture_modes;
  return 0;
}

Status FakeMedia::SetMovieProperty(media::Movie&, media::FourCC, media::FourCC id, uint32_t size,
                                   const void* value) {
  if (id == media::kApertureModeProperty.property_id && size == 4) memcpy(&set_aperture, value, 4);
  return 0;
}

media::Rect FakeMedia::GetMovieBox(media::Movie&) { return box; }
void FakeMedia::SetMovieBox(media::Movie&, const media::Rect& b) {
  calls.push_back("set box");
  // Recorded apart from box, so GetMovieBox keeps answering with the configured rectangle after a
  // set.
  set_box = b;
}
media::TimeValue FakeMedia::GetMovieDuration(media::Movie&) { return 600; }

void FakeMedia::SetMovieProgressProc(media::Movie&, media::ProgressProc proc, intptr_t refcon) {
  // The same slot serves SetExporterProgressProc and PerformExportSession; the latest installation
  // replaces the earlier one and stays for later runs.
  proc_ = proc;
  refcon_ = refcon;
}

media::Component FakeMedia::FindNextExporter(media::Component, const media::ComponentDescription& desc) {
  // The starting component is ignored, so repeated searches keep finding component 1 while
  // exporter_found is set.
  found_desc = desc;
  return exporter_found ? 1 : 0;
}

std::unique_ptr<media::Exporter> FakeMedia::OpenExporter(media::Component) {
  // Logged before the failure check, so a refused attempt still appears, without a matching
  // "dispose exporter".
  calls.push_back("open exporter");
  if (!exporter_opens) return nullptr;
  return std::make_unique<FakeExporter>(&calls, "exporter");
}

int32_t FakeMedia::ExporterCanDo(media::Exporter&, int16_t) { return can_do; }

Status FakeMedia::SetExporterProperty(media::Exporter&, media::FourCC cls, media::FourCC id, uint32_t,
                                      const void*) {
  calls.push_back("exporter property " + CodeText(cls) + "/" + CodeText(id));
  return 0;
}

Status FakeMedia::LoadExporterSettings(media::Exporter&, const media::MemoryBlock& settings) {
  calls.push_back("load settings");
  // The copy is taken whatever settings_status says, so a test can check the bytes of a rejected
  // load too.
  loaded_settings.assign(settings.data(), settings.data() + settings.size());
  return settings_status;
}

void FakeMedia::SetExporterProgressProc(media::Exporter&, media::ProgressProc proc, intptr_t refcon) {
  proc_ = proc;
  refcon_ = refcon;
}

Status FakeMedia::NewDataRefFromPath(const std::string& path, int32_t, uint32_t,
                                     std::unique_ptr<media::DataRef>* ref, media::FourCC* type) {
  calls.push_back("data ref");
  data_ref_path = path;
  // data_ref_null gives success without a reference, a case callers must tell apart from a failing
  // status. The type is written in both cases.
  if (data_ref_status == 0 && !data_ref_null) *ref = std::make_unique<FakeDataRef>(&calls, "data ref");
  *type = media::Code("alis");
  return data_ref_status;
}

Status FakeMedia::RunProgress(media::Movie* movie, int16_t operation) {
  // Each answer is stored before it is tested, so the one that cancels is the last in
  // progress_answers. With three steps and answers 0 then 1, the list ends as {0, 1} and the third
  // step is not reported. Without a callback each step counts as answered 0.
  for (media::Fixed step : progress_steps) {
    const Status answer = proc_ ? proc_(movie, media::kProgressUpdate, operation, step, refcon_) : 0;
    progress_answers.push_back(answer);
    if (answer != 0) return media::kUserCanceled;
  }
  return 0;
}

Status FakeMedia::ExportMovieToDataRef(media::Exporter&, const media::DataRef&, media::FourCC,
                                       media::Movie& movie, media::TimeValue, media::TimeValue) {
  calls.push_back("export");
  // A cancellation wins over export_status, which is returned only once the steps have all been
  // accepted.
  if (Status s = RunProgress(&movie, media::kOperationExport); s != 0) return s;
  return export_status;
}

std::unique_ptr<media::Movie> FakeMedia::FlattenMovieToDataRef(media::Movie& movie, int32_t,
                                                               const media::DataRef&, media::FourCC,
                                                               media::FourCC, int16_t, int32_t) {
  calls.push_back("flatten");
  // The return type has no room for a status, so a cancellation is left in current_error for
  // GetMoviesError to report. It stays there until a test resets it.
  if (RunProgress(&movie, media::kOperationFlatten) != 0) {
    current_error = media::kUserCanceled;
    return nullptr;
  }
  if (!flatten_yields_movie) return nullptr;
  return std::make_unique<FakeMovie>(&calls, "flattened movie");
}

std::unique_ptr<media::ExportSession> FakeMedia::CreateExportSession(const media::MemoryBlock&) {
  calls.push_back("create session");
  if (!session_creates) return nullptr;
  return std::make_unique<FakeSession>(&calls, "session");
}

Status FakeMedia::PerformExportSession(media::ExportSession&, media::ProgressProc proc, intptr_t refcon) {
  calls.push_back("perform session");
  proc_ = proc;
  refcon_ = refcon;
  // There is no movie to hand over in a session, so the callback receives a null one here.
  if (Status s = RunProgress(nullptr, media::kOperationExport); s != 0) return s;
  return session_status;
}

Status FakeMedia::GetMoviesError() { return current_error; }
Status FakeMedia::GetMoviesStickyError() { return sticky_error; }

std::unique_ptr<media::MemoryBlock> FakeMedia::NewMemoryBlock(size_t size) {
  // Failed requests are counted as well. With fail_memory_block_at = 2, calls 0 and 1 succeed and
  // call 2 and later ones return null.
  const int n = memory_blocks_++;
  if (fail_memory_block_at >= 0 && n >= fail_memory_block_at) return nullptr;
  return media::MemoryBlock::New(size);
}

}  // namespace testing_support
