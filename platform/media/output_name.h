// How an output is named after its source: the one rule the agent follows to
// pick a job's output path and the parent follows to predict it.
//
// A job carries a name template ("ZRExpNameOut") and a source name
// ("ZRExpSourceName", "Trip" of "/Movies/Trip.mov"). The template's first
// placeholder ("[[ZRExpSourceName]]") stands for the source name; candidate
// N puts " N" after it (N > 0). "/Movies/[[ZRExpSourceName]].mov" gives
// "/Movies/Trip.mov", "/Movies/Trip 1.mov", "/Movies/Trip 2.mov", ... and
// the first at which nothing stands is the output. A template without a
// placeholder is a fixed name.
#ifndef PLATFORM_MEDIA_OUTPUT_NAME_H_
#define PLATFORM_MEDIA_OUTPUT_NAME_H_

#include <optional>
#include <string>

namespace media {

/// Stands for the source name when there is none.
inline constexpr char kUntitled[] = "Untitled";

/// The name as it goes into a path. It comes from outside (a movie's or a
/// file's name), so it may not change where the file goes: each "/" becomes
/// "-", and a name made only of dots becomes "-". An empty name is no name:
/// it becomes kUntitled, not a hidden file named after the extension.
std::string SafeSourceName(std::string name);

/// A name template split at its first placeholder.
class NameTemplate {
 public:
  /// Nothing when templ holds no placeholder.
  static std::optional<NameTemplate> Parse(const std::string& templ);

  /// The template of the files named after their source in directory dir
  /// (no trailing "/"; "" is the root) with extension: "DIR/[[...]].EXT".
  /// Nothing when dir itself holds the placeholder's text: the first
  /// placeholder would then be in the directory, and the files would not go
  /// where the directory's name says.
  static std::optional<NameTemplate> InDirectory(const std::string& dir, const std::string& extension);

  /// Candidate index for the source name (made safe, see SafeSourceName).
  std::string Candidate(const std::string& source, int index) const;

  /// The template as the job carries it.
  std::string Text() const;

 private:
  NameTemplate(std::string prefix, std::string suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  std::string prefix_;
  std::string suffix_;
};

/// Whether a fixed name would be taken for a template: it holds the
/// placeholder's text, which the agent fills in.
bool HoldsPlaceholder(const std::string& name);

}  // namespace media

#endif  // PLATFORM_MEDIA_OUTPUT_NAME_H_
