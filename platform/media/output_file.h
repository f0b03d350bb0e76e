// The file an export, flatten or session writes. Work goes into a temporary
// file beside the destination, DESTINATION.partial-PID, which is renamed onto
// the destination only when the operation succeeded; a failed or cancelled
// operation removes it and leaves the destination as it was. The PID in the
// name lets a parent remove what a killed process left behind.
#ifndef PLATFORM_MEDIA_OUTPUT_FILE_H_
#define PLATFORM_MEDIA_OUTPUT_FILE_H_

#include <memory>
#include <string>

#include "platform/media/media.h"

namespace media {

class OutputFile {
 public:
  /// Creates the temporary file, empty, so that a missing or unwritable
  /// directory is found before any work: -43, -54, -36 or -108 (see
  /// StatusFromOutputErrno).
  static Status Create(const std::string& destination, std::unique_ptr<OutputFile>* out);

  /// Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& destination() const { return destination_; }
  /// Where the writer writes: an ordinary, seekable file.
  const std::string& temp_path() const { return temp_path_; }

  /// Renames the temporary file onto the destination. On failure the
  /// temporary file is removed by the destructor as usual.
  Status Commit();

 private:
  OutputFile(std::string destination, std::string temp_path)
      : destination_(std::move(destination)), temp_path_(std::move(temp_path)) {}

  std::string destination_;
  std::string temp_path_;
  bool committed_ = false;
};

/// The temporary path for destination in this process.
std::string TemporaryPathFor(const std::string& destination);

}  // namespace media

#endif  // PLATFORM_MEDIA_OUTPUT_FILE_H_
