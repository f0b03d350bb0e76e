#include "export/job_params.h"

#include <sys/stat.h>

#include "platform/media/output_name.h"

namespace {

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Anything at path takes the name: a file of any kind, a directory, a link
// (dangling or not). Nothing there is opened.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> BuildPath(plist::Dictionary& job, const std::string& templ, int index) {
  const std::optional<media::NameTemplate> name = media::NameTemplate::Parse(templ);
  if (!name) return std::nullopt;
  const plist::String* source = plist::As<plist::String>(job.Find(protocol::kExpSourceName));
  std::string candidate = name->Candidate(source ? source->text() : media::kUntitled, index);
  job.Set(protocol::kExpNameOut, plist::MakeString(candidate));
  return candidate;
}

std::optional<std::string> BuildRealPath(plist::Dictionary& job, media::OutputPlaceholder* placeholder) {
  // A copy: the replacements below drop the dictionary's own value.
  const plist::String* value = plist::As<plist::String>(job.Find(protocol::kExpNameOut));
  if (!value) return std::nullopt;
  const std::string templ = value->text();

  for (int index = 0;; ++index) {
    std::optional<std::string> candidate = BuildPath(job, templ, index);
    if (!candidate) {
      if (HasNul(templ)) return std::nullopt;
      // A fixed name is the one the caller wants, also when a file stands
      // there already (it is then the file to replace): reserved only when
      // free.
      if (placeholder && IsAbsolute(templ)) placeholder->Reserve(templ);
      return templ;
    }
    if (HasNul(*candidate)) return std::nullopt;
    // A relative name is refused later, by whoever writes it; nothing is
    // created for it here.
    if (!placeholder || !IsAbsolute(*candidate)) {
      if (!Exists(*candidate)) return candidate;
    } else if (placeholder->Reserve(*candidate) != media::OutputPlaceholder::Take::kTaken) {
      // Reserved, or impossible to create: writing it then fails with the
      // reason (no directory, no permission).
      return candidate;
    }
  }
}

int32_t JobInt32(const plist::Dictionary& job, const char* key) { return NumberValue(job.Find(key)); }

const plist::Data* JobData(const plist::Dictionary& job, const char* key) {
  return plist::As<plist::Data>(job.Find(key));
}

int32_t GetComponentDescFromPList(const plist::Dictionary& job, media::ComponentDescription* desc) {
  desc->type = uint32_t(JobInt32(job, protocol::kExpComponentType));
  desc->subtype = uint32_t(JobInt32(job, protocol::kExpComponentSubType));
  desc->manufacturer = uint32_t(JobInt32(job, protocol::kExpComponentManufacture));
  desc->flags = uint32_t(JobInt32(job, protocol::kExpComponentFlags));
  desc->flags_mask = uint32_t(JobInt32(job, protocol::kExpComponentFlagsMask));
  return 0;
}

bool IsTempOutFile(const plist::Dictionary& job) {
  return BoolValue(job.Find(protocol::kExpNameOutTemporary));
}

int32_t NumberValue(const plist::Value* v) {
  int32_t out = 0;
  plist::ReadNumber(v, &out);
  return out;
}

float FloatValue(const plist::Value* v) {
  float out = 0;
  plist::ReadNumber(v, &out);
  return out;
}

bool BoolValue(const plist::Value* v) { return plist::ReadFlag(v); }
