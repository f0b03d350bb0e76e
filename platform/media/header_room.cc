/*
 * Adds up worst-case table entries, box allowances and text lengths from what the opened input
 * already holds, reading no packets. CopyHeaderRoom walks the movie, its chapters and the mapped
 * streams, and MetadataBytes sizes the dictionary found at each of these.
 */
#include "platform/media/header_room.h"

#include <cstring>

namespace media {
namespace {

constexpr uint64_t kMovieBytes = 4096;
constexpr uint64_t kTrackBytes = 2048;
constexpr uint64_t kSampleBytes = 4 + 8 + 12 + 8;
constexpr uint64_t kVideoSampleBytes = kSampleBytes + 8 + 4 + 1 + 4;
constexpr uint64_t kEntryBytes = 64;  // a metadata or chapter entry's boxes, its text apart

uint64_t MetadataBytes(const AVDictionary* metadata) {
  uint64_t bytes = 0;
  const AVDictionaryEntry* e = nullptr;
  // The empty key with the ignore-suffix flag matches every entry, and passing e back continues
  // after it; a null dictionary adds 0.
  while ((e = av_dict_get(metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
    bytes += kEntryBytes + strlen(e->key) + strlen(e->value);
  return bytes;
}

}  // namespace

uint64_t CopyHeaderRoom(const AVFormatContext& in, const std::vector<AVStream*>& map, uint64_t extra) {
  if (!in.iformat || strncmp(in.iformat->name, "mov,mp4", 7) != 0) return 0;
  uint64_t room = kMovieBytes + extra + MetadataBytes(in.metadata);
  for (unsigned i = 0; i < in.nb_chapters; ++i)
    room += kEntryBytes + kSampleBytes + MetadataBytes(in.chapters[i]->metadata);
  // Chapters are counted as samples of one additional track.
  if (in.nb_chapters > 0) room += kTrackBytes;
  bool any = false;
  for (unsigned i = 0; i < in.nb_streams && i < map.size(); ++i) {
    if (!map[i]) continue;
    const AVStream* st = in.streams[i];
    const int samples = avformat_index_get_entries_count(st);
    // One copied stream without an index voids the whole bound, even if others were counted.
    if (samples <= 0) return 0;
    any = true;
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // For 1000 video samples: 2048 + 1000 * 49 = 51048 bytes, before decoder configuration and
    // metadata.
    room += kTrackBytes + uint64_t(st->codecpar->extradata_size) + MetadataBytes(st->metadata) +
            uint64_t(samples) * (video ? kVideoSampleBytes : kSampleBytes);
    for (int k = 0; k < st->nb_side_data; ++k) room += kEntryBytes + st->side_data[k].size;
  }
  return any ? room : 0;
}

}  // namespace media
