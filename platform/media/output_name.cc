/*
 * Splits a name template around its placeholder once, then joins prefix, cleaned source name,
 * number and suffix for each candidate.
 */
#include "platform/media/output_name.h"

#include "protocol/job_keys.h"

namespace media {

namespace {
constexpr size_t kPlaceholderSize = sizeof(protocol::kSourceNamePlaceholder) - 1;
}  // namespace

std::string SafeSourceName(std::string name) {
  if (name.empty()) return kUntitled;
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  // With an empty suffix, a source named ".." would otherwise end the path in the parent
  // directory.
  if (name.find_first_not_of('.') == std::string::npos) name = "-";
  return name;
}

std::optional<NameTemplate> NameTemplate::Parse(const std::string& templ) {
  const size_t at = templ.find(protocol::kSourceNamePlaceholder);
  if (at == std::string::npos) return std::nullopt;
  // A second placeholder stays in the suffix as plain text.
  return NameTemplate(templ.substr(0, at), templ.substr(at + kPlaceholderSize));
}

std::optional<NameTemplate> NameTemplate::InDirectory(const std::string& dir, const std::string& extension) {
  if (HoldsPlaceholder(dir)) return std::nullopt;
  // No dot is added, so extension brings its own: "/Movies" and ".mov" give "/Movies/Trip.mov".
  return NameTemplate(dir + "/", extension);
}

std::string NameTemplate::Candidate(const std::string& source, int index) const {
  std::string name = prefix_ + SafeSourceName(source);
  if (index != 0) name += " " + std::to_string(index);
  return name + suffix_;
}

std::string NameTemplate::Text() const { return prefix_ + protocol::kSourceNamePlaceholder + suffix_; }

bool HoldsPlaceholder(const std::string& name) {
  return name.find(protocol::kSourceNamePlaceholder) != std::string::npos;
}

}  // namespace media
