// The exporter components: one table row per output format, found by
// component description. Component numbers are row index + 1 (0 = none).
// The agent's media layer exports through the rows; the parent offers them
// by name. Part of media_core: the rows name FFmpeg's muxers and encoders
// but need nothing of it.
//
//   subtype  code        writes                       video                     audio      flags
//   'MooV'   0x4D6F6F56  MOV (.mov)                   H.264 (libx264)           AAC        0x300
//   'mpg4'   0x6D706734  MPEG-4 (.mp4)                H.264                     AAC        0x300
//   'M4V '   0x4D345620  MPEG-4 (.m4v, M4V brand)     H.264                     AAC        0x300
//   '3gpp'   0x33677070  3GPP (.3gp)                  H.264 constrained baseline AAC-LC    0x300
//   'webm'   0x7765626D  WebM                         VP9                       Opus       0x300
//   'WAVE'   0x57415645  WAV                          -                         PCM s16le  0x200
//   'AIFF'   0x41494646  AIFF                         -                         PCM s16be  0x200
//
// Flag 0x100: writes video; 0x200: writes audio. Every row has component
// type 'spit' and manufacturer 'lmdk'.
//
// Apart from these rows, the parts of a split export: for each of the five
// formats that write both, an exporter with the same encoders that writes
// the picture only (flags 0x10100) and one that writes the sound only
// (0x10200). Flag 0x10000 marks a part: only a description with it in both
// its flags and its mask finds one (e.g. flags 0x10100, mask 0x10300); every
// other find sees the rows above alone. Parts are components 0x1001 on.
#ifndef PLATFORM_MEDIA_EXPORTER_TABLE_H_
#define PLATFORM_MEDIA_EXPORTER_TABLE_H_

#include <cstddef>

#include "platform/media/media.h"

namespace media {

constexpr uint32_t kWritesVideo = 0x100;
constexpr uint32_t kWritesAudio = 0x200;
constexpr uint32_t kSplitPart = 0x10000;
/// Component k of the parts is kFirstPartComponent + k (k from 1).
constexpr Component kFirstPartComponent = 0x1000;

struct ExporterKind {
  FourCC subtype;
  uint32_t flags;
  const char* muxer;          // FFmpeg muxer name
  const char* extension;      // with the dot
  const char* video_encoder;  // null when the format takes no video
  const char* video_profile;  // encoder profile to force, or null
  const char* audio_encoder;
  bool faststart;           // ISO family: movie header before the media
  const char* name;         // what users call it: "mov", "mp4", ...
  const char* description;  // one line for users
};

/// The rows in find order (the parts not among them).
const ExporterKind* ExporterKinds(size_t* count);

/// The first row after component `after` (0: from the start) whose type,
/// subtype and manufacturer equal the description's non-zero fields and
/// whose flags satisfy (flags & mask) == (desc.flags & mask); 0 if none.
Component FindExporter(Component after, const ComponentDescription& desc);

/// The row of a component, or null.
const ExporterKind* ExporterKindOf(Component component);

}  // namespace media

#endif  // PLATFORM_MEDIA_EXPORTER_TABLE_H_
