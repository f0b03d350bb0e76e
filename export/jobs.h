// The job kinds. Each borrows the job dictionary (which output naming
// changes: "ZRExpNameOut" ends up holding the resolved path) and returns a
// status code: 0 for success, -50 for a missing or unusable parameter, -108
// when memory ran out, -128 when cancelled, or a media framework code.
#ifndef EXPORT_JOBS_H_
#define EXPORT_JOBS_H_

#include <cstdint>

#include "platform/media/media.h"
#include "platform/plist/value.h"

/// "Export": the movie through the exporter the job describes.
int32_t ExportMovie(plist::Dictionary& job);
/// "Flatten": a self-contained copy of the movie.
int32_t FlattenMovie(plist::Dictionary& job);
/// "Reference": the bytes the parent sent, written to the output path.
int32_t CreateReference(plist::Dictionary& job);
/// "ExportSession": a session the parent prepared.
int32_t ExportSession(plist::Dictionary& job);
/// "Join": the parts of a split export, put together without re-encoding.
int32_t JoinMovie(plist::Dictionary& job);

/// The progress callback of export, flatten and session: polls for
/// cancellation, then reports the fraction done to the parent. Returns -128
/// (and sends nothing) when the job must stop.
media::Status ExportProgress(media::Movie* movie, int16_t message, int16_t operation,
                             media::Fixed percent_done, intptr_t refcon);

#endif  // EXPORT_JOBS_H_
