/*
 * Reads the whole file into memory and walks its nested boxes through Span views, which point into
 * that buffer and are valid only while it lives. Find locates one box among its siblings, FindAll
 * repeats it, and ReadEditLists descends with them from moov to each track. A missing movie header
 * leaves ok false, while a box missing within a track leaves just that track's defaults.
 */
#include "tests/support/edit_lists.h"

#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

uint64_t Be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The body of the first box of this type directly in span.
bool Find(Span span, const char* type, Span* body) {
  size_t at = 0;
  while (at + 8 <= span.size) {
    uint64_t size = Be(span.data + at, 4);
    size_t header = 8;
    // A size of 1 means that a 64-bit size follows the type, and 0 means that the box runs to the
    // end of the span.
    if (size == 1 && at + 16 <= span.size) {
      size = Be(span.data + at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = span.size - at;
    }
    // A size below the header would stall or misplace the walk. Comparing with the bytes left, and
    // not adding to at, keeps a huge 64-bit size from overflowing.
    if (size < header || size > span.size - at) return false;
    if (std::string(reinterpret_cast<const char*>(span.data + at + 4), 4) == type) {
      *body = Span{span.data + at + header, size_t(size) - header};
      return true;
    }
    at += size_t(size);
  }
  return false;
}

// Every box of this type directly in span.
std::vector<Span> FindAll(Span span, const char* type) {
  std::vector<Span> found;
  Span body;
  while (Find(span, type, &body)) {
    found.push_back(body);
    // The search resumes just past the box that was found, so siblings of other types in between
    // are skipped.
    const size_t consumed = size_t(body.data + body.size - span.data);
    span = Span{span.data + consumed, span.size - consumed};
  }
  return found;
}

}  // namespace

MovieEditLists ReadEditLists(const std::string& path) {
  MovieEditLists m;
  const std::string file = ReadFileOrEmpty(path);
  const Span whole{reinterpret_cast<const uint8_t*>(file.data()), file.size()};
  Span moov, mvhd;
  if (!Find(whole, "moov", &moov) || !Find(moov, "mvhd", &mvhd) || mvhd.size < 24) return m;
  // Version 1 has 8-byte creation and modification times where version 0 has 4-byte ones, which
  // moves the time scale from offset 12 to 20. The 24 bytes required above cover both.
  m.movie_timescale = uint32_t(Be(mvhd.data + (mvhd.data[0] == 1 ? 20 : 12), 4));
  for (const Span& trak : FindAll(moov, "trak")) {
    TrackEditList t;
    Span mdia, mdhd, hdlr, edts, elst;
    if (Find(trak, "mdia", &mdia)) {
      if (Find(mdia, "mdhd", &mdhd) && mdhd.size >= 24)
        t.timescale = uint32_t(Be(mdhd.data + (mdhd.data[0] == 1 ? 20 : 12), 4));
      if (Find(mdia, "hdlr", &hdlr) && hdlr.size >= 12)
        t.handler = std::string(reinterpret_cast<const char*>(hdlr.data + 8), 4);
    }
    if (Find(trak, "edts", &edts) && Find(edts, "elst", &elst) && elst.size >= 8) {
      const bool wide = elst.data[0] == 1;
      const size_t entry = wide ? 20 : 12;
      const uint64_t count = Be(elst.data + 4, 4);
      // The count is not relied on alone: with 12-byte entries and a body of 30 bytes, one entry
      // is read, since a second would need 32.
      for (uint64_t i = 0; i < count && 8 + (i + 1) * entry <= elst.size; ++i) {
        const uint8_t* e = elst.data + 8 + i * entry;
        EditEntry x;
        x.duration = int64_t(Be(e, wide ? 8 : 4));
        // The narrow form goes through int32_t to extend the sign, so 0xFFFFFFFF becomes -1 and
        // not 4294967295.
        x.media_time = wide ? int64_t(Be(e + 8, 8)) : int64_t(int32_t(Be(e + 4, 4)));
        t.entries.push_back(x);
      }
    }
    m.tracks.push_back(t);
  }
  m.ok = true;
  return m;
}

}  // namespace testing_support
