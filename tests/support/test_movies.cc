/*
 * Makes small movies on disk, caches them for the life of the process, and supplies what export
 * tests need around them: settings containers, a recording progress callback, a stepping clock and
 * a one-call export. A second group of helpers works on raw bytes: it walks the boxes of a
 * finished MOV and rebuilds its header so that the tracks name another file for their media.
 * Numbers written into boxes and settings records are big-endian throughout. Failures to make a
 * movie or a settings container are reported to the running test as well as returned, while the
 * export and the header rewrite only return theirs.
 */
#include "tests/support/test_movies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/media/atom_container.h"
#include "platform/media/media_log.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

std::string MediaLogText() {
  std::string out;
  for (const std::string& line : media::RecentMediaLog()) out += line + "\n";
  return out;
}

media::TestPatternOptions SmallMovieOptions() {
  media::TestPatternOptions o;
  o.duration_s = 1.0;
  o.width = 160;
  o.height = 120;
  o.frame_rate_num = 30;
  o.frame_rate_den = 1;
  return o;
}

std::string TestMovie(const media::TestPatternOptions& o, const std::string& extension) {
  static TempDir* dir = new TempDir();  // outlives every test of the process
  static std::map<std::string, std::string>* made = new std::map<std::string, std::string>();
  // Removed only by the process that made it: a forked child (a death test
  // whose code calls exit) runs this clean-up too, and must leave the
  // movies to the tests that follow in its parent.
  static struct Cleanup {
    pid_t owner = getpid();
    ~Cleanup() {
      if (getpid() == owner) delete dir;
    }
  } cleanup;
  // The key spells out the options that tell one movie from another, so equal options share one
  // file. For the small movie it begins "1-160x120-30_1-", since %g prints 1.0 as "1".
  char key[512];
  snprintf(key, sizeof key, "%g-%dx%d-%d_%d-v%d-a%d-%d-%d-%s-%s-k%d-f%d%s", o.duration_s, o.width, o.height,
           o.frame_rate_num, o.frame_rate_den, o.video, o.audio, o.sample_rate, o.channels,
           o.video_encoder.c_str(), o.audio_encoder.c_str(), o.key_frame_interval, o.faststart,
           extension.c_str());
  auto it = made->find(key);
  if (it != made->end()) return it->second;
  // The number is the count of movies made so far, so the first is movie-0. An entry is added only
  // after a successful write, so a failed attempt is not remembered: the next request tries again
  // under the same name.
  const std::string path = dir->File("movie-" + std::to_string(made->size()) + extension);
  std::string error;
  if (!media::WriteTestPatternMovie(path, o, &error)) {
    ADD_FAILURE() << "cannot make " << key << ": " << error;
    return "";
  }
  (*made)[key] = path;
  return path;
}

// Null when the block cannot be allocated. Empty input gives a block of size 0 and skips the copy.
std::unique_ptr<media::MemoryBlock> BlockFromString(const std::string& bytes) {
  std::unique_ptr<media::MemoryBlock> block = media::MemoryBlock::New(bytes.size());
  if (block && !bytes.empty()) std::memcpy(block->data(), bytes.data(), bytes.size());
  return block;
}

std::unique_ptr<media::MemoryBlock> ReadMemoryBlock(const std::string& path) {
  // ReadFileOrEmpty returns "" for a missing file and for an empty one alike, so existence is
  // checked first to keep the two apart.
  if (!FileExists(path)) return nullptr;
  return BlockFromString(ReadFileOrEmpty(path));
}

namespace {

void AppendU32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(uint8_t(v >> shift)));
}
void AppendU16(std::string* out, uint16_t v) {
  out->push_back(char(uint8_t(v >> 8)));
  out->push_back(char(uint8_t(v)));
}
// The caller must make sure that four bytes exist at this offset. The cast through uint8_t keeps
// bytes of 0x80 and above from being sign-extended into the higher bits.
uint32_t U32At(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

std::string AliasDataReference(const std::string& path) {
  std::string entry;
  entry.append(10, '\0');
  entry.push_back('\0');  // volume name length
  entry.append(27, '\0');
  entry.append(12, '\0');
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken. The cut
  // to 63 bytes keeps the padding count below from going negative.
  const std::string base = path.substr(path.rfind('/') + 1).substr(0, 63);
  entry.push_back(char(base.size()));
  entry += base;
  entry.append(63 - base.size(), '\0');
  entry.append(16, '\0');
  AppendU16(&entry, 0);  // levels up from the alias
  AppendU16(&entry, 0);  // levels down to the target
  entry.append(16, '\0');
  AppendU16(&entry, 2);  // absolute path
  // The length is that of the path itself; the padding byte for an odd length is not counted in
  // it.
  AppendU16(&entry, uint16_t(path.size()));
  entry += path;
  if (path.size() % 2) entry.push_back('\0');
  AppendU16(&entry, 0xFFFF);
  AppendU16(&entry, 0);
  std::string box;
  AppendU32(&box, 0);  // version and flags
  AppendU32(&box, 1);  // one entry
  // The 12 bytes are this size field, the type and the version and flags. For "/tmp/a.mov" (10
  // bytes) the entry holds 150 fixed bytes, 4 + 10 for the path and 4 for the end tag, 168 in all,
  // so 180 is written.
  AppendU32(&box, uint32_t(12 + entry.size()));
  box += "alis";
  AppendU32(&box, 0);
  box += entry;
  return box;
}

// Copies the boxes in s[begin, end), descending into the containers on the
// way to 'dref' and replacing each 'dref''s contents.
bool RewriteBoxes(const std::string& s, size_t begin, size_t end, const std::string& dref, std::string* out) {
  static const std::string kContainers[] = {"moov", "trak", "mdia", "minf", "dinf"};
  while (begin + 8 <= end) {
    const uint32_t size = U32At(s, begin);
    if (size < 8 || begin + size > end) return false;  // 64-bit sizes do not occur in movie headers
    const std::string type = s.substr(begin + 4, 4);
    std::string body;
    if (type == "dref") {
      body = dref;
    } else if (std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers)) {
      if (!RewriteBoxes(s, begin + 8, begin + size, dref, &body)) return false;
    } else {
      body = s.substr(begin + 8, size - 8);
    }
    // The size is taken from the rebuilt body, after any recursion, so growth carries up through
    // each enclosing box. If a 28-byte 'dref' becomes 196 bytes, its 'dinf', 'minf', 'mdia',
    // 'trak' and 'moov' each grow by 168.
    AppendU32(out, uint32_t(8 + body.size()));
    *out += type;
    *out += body;
    begin += size;
  }
  // One to seven bytes left over cannot form a box header, so the range counts as malformed.
  return begin == end;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

std::unique_ptr<media::MemoryBlock> MakeExportSettings(const SettingsValues& v) {
  std::unique_ptr<media::MemoryBlock> c = media::NewAtomContainer();
  media::Atom video = 0;
  if (!c ||
      media::InsertChildAtom(*c, media::kRootAtom, media::Code("vide"), 1, 0, nullptr, 0, &video) != 0) {
    ADD_FAILURE() << "cannot build a settings container";
    return nullptr;
  }
  // Statuses are OR-ed together: one non-zero result keeps the sum non-zero, so a single check at
  // the end covers every insertion.
  media::Status s = 0;
  if (v.width >= 0 && v.height >= 0) {
    uint8_t w[4], h[4];
    PutU32(w, uint32_t(media::FixedFromInt(v.width)));
    PutU32(h, uint32_t(media::FixedFromInt(v.height)));
    s |= media::InsertChildAtom(*c, video, media::Code("wdth"), 1, 0, w, 4);
    s |= media::InsertChildAtom(*c, video, media::Code("hegt"), 1, 0, h, 4);
  }
  if (v.temporal) {
    uint8_t t[12];
    PutU32(t, uint32_t(v.quality));
    // The rate is stored as 16.16 fixed point, cut towards zero: 12.5 becomes 819200.
    PutU32(t + 4, uint32_t(int32_t(v.frame_rate * 65536.0)));
    PutU32(t + 8, uint32_t(v.key_frame_rate));
    s |= media::InsertChildAtom(*c, video, media::Code("tprl"), 1, 0, t, 12);
  }
  if (v.data_rate >= 0) {
    // Only the first four bytes carry the rate; the other twelve stay zero.
    uint8_t d[16] = {0};
    PutU32(d, uint32_t(v.data_rate));
    s |= media::InsertChildAtom(*c, video, media::Code("drat"), 1, 0, d, 16);
  }
  if (s != 0) {
    ADD_FAILURE() << "cannot build a settings container";
    return nullptr;
  }
  return c;
}

media::Status ProgressLog::Proc(media::Movie* movie, int16_t message, int16_t operation,
                                media::Fixed fraction, intptr_t refcon) {
  auto* log = reinterpret_cast<ProgressLog*>(refcon);
  // The call is recorded before any decision, so the one that gets refused is in the log too.
  log->calls.push_back(Call{movie, message, operation, fraction});
  if (log->stop_on_message == message) return -1;
  if (log->stop_at_fraction >= 0 && message == media::kProgressUpdate &&
      fraction >= log->stop_at_fraction * media::kFixedOne) {
    return -1;
  }
  // The size already includes this call: with stop_at = 2 the first two calls pass and the third,
  // number 2, makes the size 3 and is refused.
  return log->stop_at >= 0 && int(log->calls.size()) > log->stop_at ? -1 : 0;
}

media::ProgressReporter::Clock::time_point SteppingClock() {
  // One counter serves the whole process, so readings go on rising from one test to the next;
  // being atomic, it gives no two threads the same time.
  static std::atomic<int64_t> reads{0};
  return media::ProgressReporter::Clock::time_point(std::chrono::milliseconds(++reads));
}

media::Status ExportTo(media::Media& m, media::Movie& movie, media::FourCC subtype,
                       const std::string& destination, const media::MemoryBlock* settings,
                       ProgressLog* progress, bool keep_audio_format, media::TimeValue start,
                       media::TimeValue duration) {
  media::ComponentDescription desc;
  desc.type = media::kExporterType;
  desc.subtype = subtype;
  std::unique_ptr<media::Exporter> exporter = m.OpenExporter(m.FindNextExporter(0, desc));
  if (!exporter) return media::kParamErr;
  const uint8_t keep = keep_audio_format ? 1 : 0;
  m.SetExporterProperty(*exporter, media::kKeepAudioFormatProperty.property_class,
                        media::kKeepAudioFormatProperty.property_id, 1, &keep);
  if (settings) {
    if (media::Status s = m.LoadExporterSettings(*exporter, *settings); s != 0) return s;
  }
  if (progress)
    m.SetExporterProgressProc(*exporter, &ProgressLog::Proc, reinterpret_cast<intptr_t>(progress));
  std::unique_ptr<media::DataRef> ref;
  media::FourCC ref_type = 0;
  if (media::Status s = m.NewDataRefFromPath(destination, 0, 0, &ref, &ref_type); s != 0) return s;
  return m.ExportMovieToDataRef(*exporter, *ref, ref_type, movie, start,
                                duration < 0 ? m.GetMovieDuration(movie) : duration);
}

bool WriteExternalReferenceMovie(const std::string& source, const std::string& referenced_path,
                                 const std::string& out) {
  const std::string movie = ReadFileOrEmpty(source);
  std::string result;
  bool have_header = false;
  for (size_t at = 0; at + 8 <= movie.size();) {
    const uint32_t size = U32At(movie, at);
    if (size < 8 || at + size > movie.size()) return false;
    const std::string type = movie.substr(at + 4, 4);
    if (type == "ftyp") result += movie.substr(at, size);
    if (type == "moov") {
      // The range passed is the whole 'moov' box with its header, so the rewrite writes a new
      // 'moov' size as well. Top-level boxes other than 'ftyp' and 'moov' are left out.
      if (!RewriteBoxes(movie, at, at + size, AliasDataReference(referenced_path), &result)) return false;
      have_header = true;
    }
    at += size;
  }
  return have_header && WriteFile(out, result);
}

}  // namespace testing_support
