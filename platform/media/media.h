// The media framework the export jobs run on: movies opened from memory,
// exporter components, data references, flattening, export sessions,
// progress callbacks, memory blocks and the movie error registers.
//
// One process-wide framework instance (Framework()) serves every job; the
// FFmpeg implementation is the default, tests may install a fake through
// SetFrameworkForTesting. All calls run on the caller's thread; progress
// callbacks run on that same thread, inside the export, flatten or session
// call that installed them. (Codecs, and the audio side of an export, use
// threads of their own inside a call; none of them calls back.)
//
// Handles (Movie, Exporter, DataRef, ExportSession, UserData) are opaque
// objects owned by the caller through std::unique_ptr; destroying one
// disposes of it.
//
// Movie bytes are not copied: a movie opened from a memory block reads that
// block again whenever its media are read (export, flatten), so the block
// must stay alive, at its current contents, until the last such call on the
// movie has returned. Every other call on the movie reads nothing of it, and
// disposing of the movie never reads it: the block may go first.
#ifndef PLATFORM_MEDIA_MEDIA_H_
#define PLATFORM_MEDIA_MEDIA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fixed_point.h"
#include "platform/media/memory_block.h"
#include "protocol/status_codes.h"

namespace media {

/// Four-character codes: first character in the high byte.
using FourCC = uint32_t;
constexpr FourCC Code(const char (&s)[5]) {
  return (FourCC(uint8_t(s[0])) << 24) | (FourCC(uint8_t(s[1])) << 16) | (FourCC(uint8_t(s[2])) << 8) |
         FourCC(uint8_t(s[3]));
}

/// 16-bit status codes; 0 is success (the link's own list).
using protocol::kCannotResolveDataRef;
using protocol::kDirNotFound;
using protocol::kEncoderFailed;
using protocol::kIoErr;
using protocol::kMemFullErr;
using protocol::kNoErr;
using protocol::kNotAMovie;
using protocol::kNothingToExport;
using protocol::kParamErr;
using protocol::kPermissionErr;
using protocol::kUserCanceled;
using protocol::kUserDataNotFound;
using protocol::Status;

using ::Fixed;
using ::FixedFromInt;
using ::kFixedOne;

/// Time as the interface counts it (starts, durations), in units of
/// 1/kTimeValuesPerSecond second.
using TimeValue = int64_t;
/// The units of a TimeValue: 600 per second, the same for every movie, so
/// that frames at 24, 25, 30, 50 and 60 per second fall on whole units.
constexpr TimeValue kTimeValuesPerSecond = 600;

/// A property's class and id, as the property calls take them.
struct PropertyKey {
  FourCC property_class;
  FourCC property_id;
  constexpr bool Is(FourCC c, FourCC id) const { return c == property_class && id == property_id; }
};

/// Process: only local files may be opened as media (UInt8, 1 = on).
constexpr PropertyKey kLocalFilesOnlyProperty{Code("qges"), Code("rfst")};
/// Movie open records (see PropertyRecord).
constexpr PropertyKey kMovieMemoryBlockProperty{Code("dloc"), Code("rezh")};
constexpr PropertyKey kMovieActiveProperty{Code("mprp"), Code("actv")};
constexpr PropertyKey kMovieDontAskUserProperty{Code("mins"), Code("aurn")};
/// Movie: whether the movie carries aperture modes of its own (UInt8), and
/// the aperture mode it is displayed in (FourCC, also a user-data item type).
constexpr PropertyKey kHasApertureModesProperty{Code("visu"), Code("hamd")};
constexpr PropertyKey kApertureModeProperty{Code("visu"), Code("apmd")};
constexpr FourCC kApertureModeClean = Code("clea");
constexpr FourCC kApertureModeClassic = Code("clas");

/// The one set of property records a movie open takes, in order:
/// 'dloc'/'rezh' (size 4: the memory block holding the movie resource;
/// value is the address of a MemoryBlock* naming the block, as a handle's
/// address; value_size is not checked),
/// 'mprp'/'actv' (size 1, 1) and 'mins'/'aurn' (size 1, 1: never ask the
/// user anything). status is filled in per record by the open: 0 for the
/// records above, -50 for a record the open does not know (which is
/// otherwise ignored).
struct PropertyRecord {
  FourCC property_class;
  FourCC property_id;
  uint32_t value_size;
  const void* value;
  Status status;
};

struct ComponentDescription {
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flags_mask = 0;
};

struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

class Movie {
 public:
  virtual ~Movie() = default;
};
class Exporter {
 public:
  virtual ~Exporter() = default;
};
class DataRef {
 public:
  virtual ~DataRef() = default;
};
class ExportSession {
 public:
  virtual ~ExportSession() = default;
};
/// A movie's user data; borrowed from its movie.
class UserData {
 public:
  virtual ~UserData() = default;
};

/// An exporter in the component table; 0 is "none".
using Component = uint32_t;

/// Progress messages and operation codes handed to a ProgressProc.
constexpr int16_t kProgressOpen = 0;
constexpr int16_t kProgressUpdate = 1;
constexpr int16_t kProgressClose = 2;
constexpr int16_t kOperationFlatten = 1;
constexpr int16_t kOperationExport = 12;

/// Called during export, flatten and session perform: message 0 (open,
/// fraction 0), then message 1 when the fraction grew by at least 1/1000 and
/// 5 ms have passed since the last call, or 25 ms have passed, then 2 (close,
/// fraction 0x10000). percent_done is
/// 16.16. A non-zero return stops the operation, which then returns -128.
/// movie may be null (sessions).
using ProgressProc = Status (*)(Movie* movie, int16_t message, int16_t operation, Fixed percent_done,
                                intptr_t refcon);

/// Component type and manufacturer of every exporter.
constexpr FourCC kExporterType = Code("spit");
constexpr FourCC kExporterManufacturer = Code("lmdk");
/// Exporter: keep the source's audio rate and channels (UInt8, 1 = on).
constexpr PropertyKey kKeepAudioFormatProperty{kExporterType, Code("hrau")};
/// The ExporterCanDo selector of SetExporterProperty.
constexpr int16_t kSetExporterPropertySelector = -13;

class Media {
 public:
  virtual ~Media() = default;

  /// First call of every media job; resets the sticky error.
  virtual void Enter() = 0;
  /// 'qges'/'rfst' = 1: from now on only local files may be opened as media.
  virtual Status SetProcessProperty(FourCC property_class, FourCC property_id, uint32_t size,
                                    const void* value) = 0;

  /// Opens a movie from the records described at PropertyRecord. Returns 0
  /// and *movie, or a code (and *movie stays null).
  virtual Status OpenMovie(PropertyRecord* records, size_t count, std::unique_ptr<Movie>* movie) = 0;
  /// Borrowed from the movie; null when the movie has none.
  virtual UserData* GetMovieUserData(Movie& movie) = 0;
  /// Reads item (type, index >= 1) into block (resized to fit). 0 on
  /// success, -2026 when there is no such item.
  virtual Status GetUserDataItem(UserData& user_data, MemoryBlock& block, FourCC type, int32_t index) = 0;
  virtual Status GetMovieProperty(Movie& movie, FourCC property_class, FourCC property_id, uint32_t size,
                                  void* value) = 0;
  virtual Status SetMovieProperty(Movie& movie, FourCC property_class, FourCC property_id, uint32_t size,
                                  const void* value) = 0;
  /// (0, 0, height, width) of the first video track's display size; setting
  /// it sets the size later exports scale video to.
  virtual Rect GetMovieBox(Movie& movie) = 0;
  virtual void SetMovieBox(Movie& movie, const Rect& box) = 0;
  /// In the movie's time scale.
  virtual TimeValue GetMovieDuration(Movie& movie) = 0;
  virtual void SetMovieProgressProc(Movie& movie, ProgressProc proc, intptr_t refcon) = 0;

  /// The first exporter after `after` (0: from the start) that matches desc.
  virtual Component FindNextExporter(Component after, const ComponentDescription& desc) = 0;
  /// Null when the component cannot be opened.
  virtual std::unique_ptr<Exporter> OpenExporter(Component component) = 0;
  /// 1 when the selector is implemented.
  virtual int32_t ExporterCanDo(Exporter& exporter, int16_t selector) = 0;
  virtual Status SetExporterProperty(Exporter& exporter, FourCC property_class, FourCC property_id,
                                     uint32_t size, const void* value) = 0;
  /// Loads saved settings (an atom container); -50 when malformed.
  virtual Status LoadExporterSettings(Exporter& exporter, const MemoryBlock& settings) = 0;
  virtual void SetExporterProgressProc(Exporter& exporter, ProgressProc proc, intptr_t refcon) = 0;

  /// Checks only that path is absolute and not empty (-50 otherwise).
  virtual Status NewDataRefFromPath(const std::string& path, int32_t path_style, uint32_t flags,
                                    std::unique_ptr<DataRef>* ref, FourCC* ref_type) = 0;
  /// Exports [start, start + duration) of movie to the file ref names.
  virtual Status ExportMovieToDataRef(Exporter& exporter, const DataRef& ref, FourCC ref_type, Movie& movie,
                                      TimeValue start, TimeValue duration) = 0;
  /// Writes a self-contained copy of movie; null on failure (the current
  /// movie error says why).
  virtual std::unique_ptr<Movie> FlattenMovieToDataRef(Movie& movie, int32_t flags, const DataRef& ref,
                                                       FourCC ref_type, FourCC creator, int16_t script,
                                                       int32_t create_flags) = 0;
  /// Joins the parts of a split export into the file ref names, in the
  /// exporter's format and without encoding anything again: the picture of
  /// picture's segments one after the other, each placed after the earlier
  /// ones' lengths, and the sound of sound (null: none). The exporter's
  /// progress callback is called as for an export. A framework that cannot
  /// join answers -50.
  virtual Status JoinMoviesToDataRef(Exporter& exporter, Movie& picture, Movie* sound, const DataRef& ref,
                                     FourCC ref_type) {
    (void)exporter, (void)picture, (void)sound, (void)ref, (void)ref_type;
    return kParamErr;
  }

  /// Null when the bytes do not describe a session.
  virtual std::unique_ptr<ExportSession> CreateExportSession(const MemoryBlock& serialized) = 0;
  virtual Status PerformExportSession(ExportSession& session, ProgressProc proc, intptr_t refcon) = 0;

  /// The last status of any movie call / the first non-zero one since Enter().
  virtual Status GetMoviesError() = 0;
  virtual Status GetMoviesStickyError() = 0;

  /// Null when out of memory.
  virtual std::unique_ptr<MemoryBlock> NewMemoryBlock(size_t size) = 0;

  /// How many threads each codec opened from now on may start (0: the
  /// codec's own count, one per CPU of the affinity mask and then some),
  /// and each decoder, when decoder_threads is not 0, instead.
  virtual void SetCodecThreads(int threads, int decoder_threads) = 0;
};

/// The process-wide framework.
Media& Framework();
/// The thread count of every codec the process-wide framework opens, and
/// of every decoder when decoder_threads is not 0 (see SetCodecThreads),
/// kept for it until it is loaded: the process entry hands its budget over
/// before any job uses the framework.
void SetCodecThreadBudget(int threads, int decoder_threads);
/// Loads the framework now (else the first Framework() call does), then
/// the filter library when the process's jobs will filter (else the first
/// filter call does): loaded after the framework, it costs about what it
/// costs loaded with it.
void LoadFrameworkFor(bool filtering);
/// Gives the framework's progress reporting a probe that it asks, between
/// the callback's calls, whether the callback has news (a cancel waiting):
/// true calls the callback at once. Loads the framework if need be.
void SetFrameworkProgressProbe(bool (*probe)());
/// Tells the framework whether the process's jobs read pictures (see
/// media::SetPicturesRead in movie_input.h): a sound-only export does not,
/// and its movies open without the pictures' decoder. Loads the framework
/// if need be; before the first movie is opened.
void SetFrameworkReadsPictures(bool read);
/// Replaces the framework (tests); null restores the real one. The caller
/// keeps ownership and keeps it alive while installed.
void SetFrameworkForTesting(Media* media);

}  // namespace media

#endif  // PLATFORM_MEDIA_MEDIA_H_
