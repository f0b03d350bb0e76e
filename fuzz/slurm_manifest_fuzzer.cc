// libFuzzer target for what --slurm-follow and the array tasks read from
// files another process wrote: the manifest, and each line of a task's
// events file. Any input must be refused cleanly or give values within the
// rules (a Slurm job id, outputs in the manifest's directory, numbers in
// their ranges), and a manifest that was read must write back to text that
// reads again to the same manifest.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "movie_export/slurm/slurm_events.h"
#include "movie_export/slurm/slurm_manifest.h"

namespace {

constexpr char kDirectory[] = "/out";
constexpr char kOutput[] = "/out/clip.mov";

bool SameEntries(const movie_export::Manifest& a, const movie_export::Manifest& b) {
  if (a.job_id != b.job_id || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const movie_export::ManifestEntry &x = a.entries[i], &y = b.entries[i];
    if (x.refused != y.refused || x.input != y.input || x.output != y.output || x.options != y.options ||
        x.reason != y.reason)
      return false;
  }
  return true;
}

void CheckManifest(const std::string& text) {
  movie_export::Manifest manifest;
  std::string error;
  if (!movie_export::ParseManifest(text, kDirectory, &manifest, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return;
  }
  if (!manifest.job_id.empty() && !movie_export::IsSlurmJobId(manifest.job_id)) std::abort();
  for (const movie_export::ManifestEntry& e : manifest.entries) {
    if (!e.refused && !e.output.empty() && movie_export::NameInDirectory(kDirectory, e.output).empty())
      std::abort();
  }
  std::string again = movie_export::ManifestText(manifest);
  if (!manifest.job_id.empty()) again += "job\t" + manifest.job_id + "\n";
  movie_export::Manifest back;
  if (!movie_export::ParseManifest(again, kDirectory, &back, &error) || !SameEntries(manifest, back))
    std::abort();
}

void CheckEventLine(std::string_view line) {
  movie_export::TaskEvent event;
  std::string error;
  if (!movie_export::ParseTaskEvent(line, kOutput, &event, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  using Kind = movie_export::TaskEvent::Kind;
  if (event.kind == Kind::kNone) return;
  if (!std::isfinite(event.t) || event.t < 0) std::abort();
  if (event.bytes < -1 || event.exit_status < -1 || event.exit_status > 255) std::abort();
  if (event.kind == Kind::kMessage && event.message.kind() != export_agent::Value::Kind::kDictionary)
    std::abort();
  if (event.fraction && !(*event.fraction >= 0 && *event.fraction <= 1)) std::abort();
  if (event.kind == Kind::kSummary && (event.summary_status < -1 || event.summary_status > 255)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckManifest(text);
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    CheckEventLine(std::string_view(text).substr(start, nl - start));
  CheckEventLine(std::string_view(text).substr(start));
  return 0;
}
