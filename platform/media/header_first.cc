#include "platform/media/header_first.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/media/media_log.h"
#include "platform/media/output_file.h"

namespace media {
namespace {

// The media data moves in pieces this large: few system calls, little
// memory.
constexpr size_t kMoveBytes = 4 << 20;

// Owns the descriptor, so each early return closes it. Copying is disabled because two owners
// would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because pread may return fewer bytes than asked for. An interrupted call is retried, and
// errno is set on every false return, since Failed reads it.
bool ReadAll(int fd, uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than its boxes say
      return false;
    }
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

// errno is saved first, because building and logging the message may change it.
Status Failed(const char* call) {
  const int err = errno;
  LogMediaError(std::string("movie header: ") + call + " failed: " + strerror(err));
  return StatusFromOutputErrno(err);
}

Status BadLayout(const std::string& what) {
  LogMediaError("movie header: " + what);
  return kIoErr;
}

struct TopBox {
  FourCC type = 0;
  uint64_t at = 0;
  uint64_t size = 0;
};

// The top-level boxes of the file, by their headers alone.
Status ReadLayout(int fd, uint64_t file_size, std::vector<TopBox>* boxes) {
  uint64_t at = 0;
  while (at < file_size) {
    uint8_t h[16] = {};
    // The last box may be shorter than 16 bytes, so only what the file still holds is read; 8
    // bytes are enough unless the size field is 1.
    const size_t want = size_t(std::min<uint64_t>(16, file_size - at));
    if (want < 8 || !ReadAll(fd, h, want, off_t(at))) return BadLayout("a box header cut short");
    const std::vector<uint8_t> header(h, h + want);
    TopBox box;
    box.at = at;
    box.type = ReadU32(header, 4);
    box.size = ReadU32(header, 0);
    if (box.size == 1) {
      if (want < 16) return BadLayout("a box header cut short");
      box.size = ReadU64(header, 8);
    } else if (box.size == 0) {
      // A box that runs to the end gets its real size here, which also ends the loop.
      box.size = file_size - at;
    }
    // Compared with the bytes left instead of adding to at, since a huge 64-bit size could
    // overflow the sum. The lower bound makes every step advance.
    if (box.size < 8 || box.size > file_size - at) return BadLayout("a box larger than the file");
    boxes->push_back(box);
    at += box.size;
  }
  return kNoErr;
}

// The chunk offset tables of every track.
std::vector<IsoBox*> OffsetTables(IsoBox& moov) {
  std::vector<IsoBox*> tables;
  for (IsoBox& trak : moov.children) {
    // A missing level yields null all the way down, so such a track is skipped. The returned
    // pointers point into the tree, so no box may be added or removed while they are in use.
    IsoBox* mdia = trak.type == Code("trak") ? trak.Child(Code("mdia")) : nullptr;
    IsoBox* minf = mdia ? mdia->Child(Code("minf")) : nullptr;
    IsoBox* stbl = minf ? minf->Child(Code("stbl")) : nullptr;
    if (!stbl) continue;
    for (IsoBox& b : stbl->children) {
      if (b.type == Code("stco") || b.type == Code("co64")) tables.push_back(&b);
    }
  }
  return tables;
}

// The bytes of the moved offsets: what the media data moves by when the
// file type box and the header go in front of it (ending at data_start
// today), 0 when they fit where they are with nothing left over or room
// for a 'free' box; false when a table does not hold as many offsets as it
// says.
bool MoveOffsets(IsoBox& moov, uint64_t front, uint64_t data_start, uint64_t* shift) {
  std::vector<IsoBox*> tables = OffsetTables(moov);
  for (IsoBox* t : tables) {
    const uint32_t count = ReadU32(t->body, 4);
    const size_t width = t->type == Code("co64") ? 8 : 4;
    if (t->body.size() < 8 + size_t(count) * width) return false;
  }
  // A table whose offsets would pass 32 bits grows into a co64, which makes
  // the header longer: until nothing changes.
  for (bool grew = true; grew;) {
    grew = false;
    const uint64_t header = front + moov.WrittenSize();
    if (header == data_start || header + 8 <= data_start) {
      *shift = 0;
    } else {
      // Past the end of the room, or so close to it that no box fits in
      // what is left: one 8-byte 'free' box follows the header.
      *shift = header + (header < data_start ? 8 : 0) - data_start;
    }
    for (IsoBox* t : tables) {
      if (t->type != Code("stco")) continue;
      const uint32_t count = ReadU32(t->body, 4);
      bool fits = true;
      for (uint32_t i = 0; i < count && fits; ++i) fits = ReadU32(t->body, 8 + 4 * i) + *shift <= UINT32_MAX;
      if (fits) continue;
      std::vector<uint8_t> wide(t->body.begin(), t->body.begin() + 8);
      for (uint32_t i = 0; i < count; ++i) AppendU64(wide, ReadU32(t->body, 8 + 4 * i));
      t->type = Code("co64");
      t->body = std::move(wide);
      grew = true;
    }
  }
  for (IsoBox* t : tables) {
    const uint32_t count = ReadU32(t->body, 4);
    for (uint32_t i = 0; i < count; ++i) {
      if (t->type == Code("co64")) {
        PutU64(t->body, 8 + 8 * size_t(i), ReadU64(t->body, 8 + 8 * size_t(i)) + *shift);
      } else {
        PutU32(t->body, 8 + 4 * size_t(i), uint32_t(ReadU32(t->body, 8 + 4 * size_t(i)) + *shift));
      }
    }
  }
  return true;
}

// The header of a 'free' box of size bytes (at least 8): what follows it,
// up to its end, is left as it is.
std::vector<uint8_t> FreeBoxHeader(uint64_t size) {
  std::vector<uint8_t> header;
  AppendU32(header, uint32_t(size));
  AppendU32(header, Code("free"));
  return header;
}

}  // namespace

Status PutHeaderFirst(const std::string& path, const std::function<Status(IsoBox& moov)>& edit) {
  Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return Failed("open");
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Failed("fstat");
  std::vector<TopBox> layout;
  if (Status s = ReadLayout(fd.get(), uint64_t(st.st_size), &layout); s != kNoErr) return s;
  // The room the writer kept in front, if any, then the file type box.
  const bool room = !layout.empty() && layout.front().type == Code("free");
  const size_t first = room ? 1 : 0;
  if (layout.size() < first + 2 || layout[first].type != Code("ftyp") || layout.back().type != Code("moov"))
    return BadLayout("not a file type box first and the movie header last");
  const TopBox& ftyp = layout[first];
  const TopBox& old = layout.back();
  if (old.size > SIZE_MAX / 2 || ftyp.size > SIZE_MAX / 2) return BadLayout("a movie header too large");
  if (room && layout.front().size > UINT32_MAX) return BadLayout("room for the header past 4 GiB");

  std::vector<uint8_t> bytes(size_t(old.size));
  if (!ReadAll(fd.get(), bytes.data(), bytes.size(), off_t(old.at))) return Failed("read");
  const size_t header = ReadU32(bytes, 0) == 1 ? 16 : 8;
  std::optional<std::vector<IsoBox>> children = ParseIsoBoxes(bytes.data() + header, bytes.size() - header);
  if (!children) return BadLayout("a malformed movie header");
  IsoBox moov;
  moov.type = Code("moov");
  moov.container = true;
  moov.children = std::move(*children);
  if (Status s = edit(moov); s != kNoErr) return s;

  // What goes in front: the file type box, the header, what is left of the
  // room as a 'free' box.
  std::vector<uint8_t> front(size_t(ftyp.size));
  if (!ReadAll(fd.get(), front.data(), front.size(), off_t(ftyp.at))) return Failed("read");
  const uint64_t from = ftyp.at + ftyp.size;  // where the media data starts now
  uint64_t shift = 0;
  if (!MoveOffsets(moov, ftyp.size, from, &shift)) return BadLayout("a chunk offset table cut short");
  WriteIsoBox(moov, &front);
  if (front.size() < from + shift) {
    const std::vector<uint8_t> rest = FreeBoxHeader(from + shift - front.size());
    front.insert(front.end(), rest.begin(), rest.end());
  }

  // From the end back, so that nothing is overwritten before it was read.
  if (shift > 0) {
    const size_t piece = size_t(std::min<uint64_t>(kMoveBytes, std::max<uint64_t>(old.at - from, 1)));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece]);
    if (!buffer) return kMemFullErr;
    for (uint64_t end = old.at; end > from;) {
      const size_t n = size_t(std::min<uint64_t>(piece, end - from));
      end -= n;
      if (!ReadAll(fd.get(), buffer.get(), n, off_t(end))) return Failed("read");
      if (!WriteAll(fd.get(), buffer.get(), n, off_t(end + shift))) return Failed("write");
    }
  }
  if (!WriteAll(fd.get(), front.data(), front.size(), 0)) return Failed("write");
  if (ftruncate(fd.get(), off_t(old.at + shift)) != 0) return Failed("ftruncate");
  return kNoErr;
}

}  // namespace media
