// Reading the job dictionary, and output naming: turning the name template
// under "ZRExpNameOut" into a path that does not exist yet.
#ifndef EXPORT_JOB_PARAMS_H_
#define EXPORT_JOB_PARAMS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/media.h"
#include "platform/media/output_placeholder.h"
#include "platform/plist/value.h"
#include "protocol/job_keys.h"

/// The output path: the template itself when it has no placeholder, else the
/// first candidate (index 0, 1, 2, ...) at which nothing stands (see
/// media::OutputPlaceholder); "ZRExpNameOut" then holds it. Nothing without a
/// template, or when the path would hold a NUL byte.
///
/// With placeholder, the chosen name is reserved at once (an absolute one
/// only), so that concurrent jobs never choose the same name: the first
/// candidate it can create is the result, or the first one at which nothing
/// stands but that cannot be created (its writer then reports why). A fixed
/// name is reserved when nothing stands there. The job keeps *placeholder
/// until its output has replaced it, or until it ends.
std::optional<std::string> BuildRealPath(plist::Dictionary& job,
                                         media::OutputPlaceholder* placeholder = nullptr);

/// One candidate (see media::NameTemplate): the template with its first
/// placeholder replaced by the source name (followed by " N" when index is
/// not 0), stored in the job
/// under "ZRExpNameOut". Nothing, and the job untouched, when the template
/// has no placeholder.
///
/// The source name is the job's in its safe form (media::SafeSourceName);
/// a job without one is named media::kUntitled.
std::optional<std::string> BuildPath(plist::Dictionary& job, const std::string& templ, int index);

/// Fills the five fields from the five component keys (0 when absent);
/// always returns 0.
int32_t GetComponentDescFromPList(const plist::Dictionary& job, media::ComponentDescription* desc);

/// "ZRExpNameOutTemporary" read as an 8-bit integer is non-zero.
bool IsTempOutFile(const plist::Dictionary& job);

/// Number readers; null (or a value that is not a number) gives 0.
int32_t NumberValue(const plist::Value* v);
float FloatValue(const plist::Value* v);
bool BoolValue(const plist::Value* v);

/// The value under key as a 32-bit signed integer, 0 when absent.
int32_t JobInt32(const plist::Dictionary& job, const char* key);
/// The data block under key, or null (absent or not data).
const plist::Data* JobData(const plist::Dictionary& job, const char* key);

#endif  // EXPORT_JOB_PARAMS_H_
