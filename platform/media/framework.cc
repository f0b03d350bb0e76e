#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/kernel/own_executable.h"
#include "platform/media/media.h"

namespace media {
namespace {

constexpr char kLibrary[] = "libea_media.so";
constexpr char kEntry[] = "ea_media_framework";
constexpr char kProbeEntry[] = "ea_media_set_progress_probe";
constexpr char kPicturesEntry[] = "ea_media_set_pictures_read";
using Entry = Media* (*)();
using ProbeEntry = void (*)(bool (*)());
using PicturesEntry = void (*)(bool);

// The library's ways to take a progress probe and to be told whether
// pictures are read, found with its entry.
ProbeEntry g_set_probe = nullptr;
PicturesEntry g_set_pictures_read = nullptr;

// Null means no replacement is installed. The pointer is borrowed and is not deleted here.
Media* g_testing_framework = nullptr;

// What serves a process whose media library cannot be loaded: every call
// fails, so that a job ends with a status instead of the process.
class UnavailableMedia final : public Media {
 public:
  void Enter() override {}
  Status SetProcessProperty(FourCC, FourCC, uint32_t, const void*) override { return kParamErr; }
  Status OpenMovie(PropertyRecord*, size_t, std::unique_ptr<Movie>*) override { return kNotAMovie; }
  UserData* GetMovieUserData(Movie&) override { return nullptr; }
  Status GetUserDataItem(UserData&, MemoryBlock&, FourCC, int32_t) override { return kUserDataNotFound; }
  Status GetMovieProperty(Movie&, FourCC, FourCC, uint32_t, void*) override { return kParamErr; }
  Status SetMovieProperty(Movie&, FourCC, FourCC, uint32_t, const void*) override { return kParamErr; }
  Rect GetMovieBox(Movie&) override { return {}; }
  void SetMovieBox(Movie&, const Rect&) override {}
  TimeValue GetMovieDuration(Movie&) override { return 0; }
  void SetMovieProgressProc(Movie&, ProgressProc, intptr_t) override {}
  Component FindNextExporter(Component, const ComponentDescription&) override { return 0; }
  std::unique_ptr<Exporter> OpenExporter(Component) override { return nullptr; }
  int32_t ExporterCanDo(Exporter&, int16_t) override { return 0; }
  Status SetExporterProperty(Exporter&, FourCC, FourCC, uint32_t, const void*) override { return kParamErr; }
  Status LoadExporterSettings(Exporter&, const MemoryBlock&) override { return kParamErr; }
  void SetExporterProgressProc(Exporter&, ProgressProc, intptr_t) override {}
  Status NewDataRefFromPath(const std::string&, int32_t, uint32_t, std::unique_ptr<DataRef>*,
                            FourCC*) override {
    return kParamErr;
  }
  Status ExportMovieToDataRef(Exporter&, const DataRef&, FourCC, Movie&, TimeValue, TimeValue) override {
    return kParamErr;
  }
  std::unique_ptr<Movie> FlattenMovieToDataRef(Movie&, int32_t, const DataRef&, FourCC, FourCC, int16_t,
                                               int32_t) override {
    return nullptr;
  }
  std::unique_ptr<ExportSession> CreateExportSession(const MemoryBlock&) override { return nullptr; }
  Status PerformExportSession(ExportSession&, ProgressProc, intptr_t) override { return kParamErr; }
  Status GetMoviesError() override { return kNotAMovie; }
  Status GetMoviesStickyError() override { return kNotAMovie; }
  std::unique_ptr<MemoryBlock> NewMemoryBlock(size_t size) override { return MemoryBlock::New(size); }
  void SetCodecThreads(int, int) override {}
};

// Set on the entry's thread, read by the one that loads the framework.
std::atomic<int> g_codec_threads{0};
std::atomic<int> g_decoder_threads{0};
std::atomic<bool> g_loaded{false};

// The implementation linked into this process, else the library beside the
// executable, else the one the loader's search path finds.
Media* LoadFramework() {
  auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, kEntry));
  g_set_probe = reinterpret_cast<ProbeEntry>(dlsym(RTLD_DEFAULT, kProbeEntry));
  g_set_pictures_read = reinterpret_cast<PicturesEntry>(dlsym(RTLD_DEFAULT, kPicturesEntry));
  if (!entry) {
    const std::string dir = kernel::OwnExecutableDirectory();
    void* library = dir.empty() ? nullptr : dlopen((dir + "/" + kLibrary).c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!library) library = dlopen(kLibrary, RTLD_LAZY | RTLD_GLOBAL);
    if (library) entry = reinterpret_cast<Entry>(dlsym(library, kEntry));
    if (library) g_set_probe = reinterpret_cast<ProbeEntry>(dlsym(library, kProbeEntry));
    if (library) g_set_pictures_read = reinterpret_cast<PicturesEntry>(dlsym(library, kPicturesEntry));
  }
  if (!entry) {
    const char* why = dlerror();
    fprintf(stderr, "media: cannot load %s: %s\n", kLibrary, why ? why : "no entry point");
    static UnavailableMedia unavailable;
    return &unavailable;
  }
  return entry();
}

// Loaded once, by whichever thread asks first.
Media& Loaded() {
  static Media* framework = [] {
    Media* loaded = LoadFramework();
    loaded->SetCodecThreads(g_codec_threads, g_decoder_threads);
    g_loaded = true;
    return loaded;
  }();
  return *framework;
}

}  // namespace

Media& Framework() {
  if (g_testing_framework) return *g_testing_framework;
  return Loaded();
}

void LoadFrameworkFor(bool filtering) {
  Loaded();
  // Not when the implementation is linked in: its libraries came with it.
  if (filtering && !g_testing_framework && !dlsym(RTLD_DEFAULT, kEntry)) {
    dlopen(EA_AVFILTER_SONAME, RTLD_LAZY | RTLD_GLOBAL);  // a failure is reported by the first filter call
  }
}

void SetFrameworkProgressProbe(bool (*probe)()) {
  Loaded();
  if (g_set_probe) g_set_probe(probe);
}

void SetFrameworkReadsPictures(bool read) {
  Loaded();
  if (g_set_pictures_read) g_set_pictures_read(read);
}

void SetCodecThreadBudget(int threads, int decoder_threads) {
  g_codec_threads = threads;
  g_decoder_threads = decoder_threads;
  if (g_loaded) Framework().SetCodecThreads(threads, decoder_threads);
}

void SetFrameworkForTesting(Media* media) { g_testing_framework = media; }

}  // namespace media
