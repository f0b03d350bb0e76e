// The empty file that holds an output name from the moment it is chosen
// until the finished output takes its place (see platform/files/output_file.h), so that a
// concurrent job or another program choosing a name in the same directory
// moves on to the next one. The agent's output naming takes names with it,
// and so does the parent where it must fix a name before the agent runs.
#ifndef PLATFORM_MEDIA_OUTPUT_PLACEHOLDER_H_
#define PLATFORM_MEDIA_OUTPUT_PLACEHOLDER_H_

#include <sys/types.h>

#include <string>

namespace media {

class OutputPlaceholder {
 public:
  OutputPlaceholder() = default;
  /// Remove().
  ~OutputPlaceholder();
  OutputPlaceholder(const OutputPlaceholder&) = delete;
  OutputPlaceholder& operator=(const OutputPlaceholder&) = delete;

  enum class Take {
    kReserved,     // path was free and is now this placeholder
    kTaken,        // something stands at path (a file of any kind, a link)
    kUnavailable,  // nothing stands there, but it cannot be created
  };
  /// Creates path exclusively, empty, without following a link; what stands
  /// at a path is never opened. Replaces an earlier reservation (removing
  /// it) only when it succeeds.
  Take Reserve(const std::string& path);

  /// Removes the placeholder when it still stands at its path, empty and
  /// unchanged; once the output has replaced it, that is left alone.
  void Remove();

  /// Leaves the placeholder where it is, for someone else to remove.
  void Release() { path_.clear(); }

 private:
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_OUTPUT_PLACEHOLDER_H_
