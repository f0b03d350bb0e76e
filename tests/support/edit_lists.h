// The edit lists of a MOV or MP4 file as its boxes hold them, read here
// independently of the product's own box code: moov/mvhd (the movie time
// scale), and for every moov/trak its handler (mdia/hdlr), its media time
// scale (mdia/mdhd) and the entries of edts/elst.
#ifndef TESTS_SUPPORT_EDIT_LISTS_H_
#define TESTS_SUPPORT_EDIT_LISTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct EditEntry {
  int64_t duration = 0;     // movie time scale
  int64_t media_time = -1;  // track time scale; -1: empty
};

struct TrackEditList {
  std::string handler;     // "vide", "soun", ...
  uint32_t timescale = 0;  // of the media
  std::vector<EditEntry> entries;
};

struct MovieEditLists {
  bool ok = false;
  uint32_t movie_timescale = 0;
  std::vector<TrackEditList> tracks;  // in the order of the trak boxes
};

MovieEditLists ReadEditLists(const std::string& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_EDIT_LISTS_H_
