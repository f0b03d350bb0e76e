// The file an export, flatten, session or reference writes.
//
// Work goes into an unnamed temporary file in the destination's directory
// (O_TMPFILE), so that nobody can plant a link where it is written, and a
// process that dies mid-write leaves nothing behind. Only when the operation
// succeeded is the file given a name and put in the destination's place, in
// one atomic step that replaces exactly what stood at the destination when
// the work began (the job's own empty placeholder, or the file a caller asked
// to have replaced) and nothing that appeared there since; with nothing there
// at the start, it never replaces anything. A failed or cancelled operation
// leaves the directory as it was.
//
// A file system without O_TMPFILE gets an exclusively created file with an
// unguessable name instead (".ea-<16 hex digits>.tmp"), which Commit renames
// and the destructor removes; only a process killed in the middle of its
// work can leave such a file. No path is ever followed through a symlink: a
// symlink at the destination is refused (-54) and left as it is.
#ifndef PLATFORM_MEDIA_OUTPUT_FILE_H_
#define PLATFORM_MEDIA_OUTPUT_FILE_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/media/media.h"

namespace media {

/// An errno from creating, writing or renaming an output file:
/// ENOENT/ENOTDIR -> -43, EACCES/EPERM/EROFS/ELOOP -> -54, ENOMEM -> -108,
/// anything else (ENOSPC, EIO, ...) -> -36.
Status StatusFromOutputErrno(int err);

/// Device and inode: what a directory entry names.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class OutputFile {
 public:
  /// Opens the temporary file, empty, so that a missing or unwritable
  /// directory is found before any work: -43, -54, -36 or -108 (see
  /// StatusFromOutputErrno); -50 when destination is not an absolute path
  /// naming a file. *why, when given, names the failed call, its path and
  /// the reason.
  static Status Create(const std::string& destination, std::unique_ptr<OutputFile>* out,
                       std::string* why = nullptr);

  /// Closes the temporary file; unless Commit() succeeded, it is gone.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& destination() const { return destination_; }
  /// The temporary file, open for reading and writing.
  int fd() const { return fd_; }
  /// A path that names the open temporary file itself (/proc/self/fd/N), for
  /// writers that open their output by name, and may open it again to read
  /// it back (faststart does): it reaches this file and nothing else,
  /// whatever happens in the directory meanwhile.
  const std::string& temp_path() const { return temp_path_; }

  /// Puts the written file at the destination (see above). -36 when the
  /// destination was changed by someone else since Create (the output is
  /// then dropped and what stands there is left alone), else the status of
  /// the failed call. On failure the temporary file is gone as usual.
  Status Commit();

 private:
  OutputFile() = default;
  Status LinkUnnamed(std::string* name);
  Status Place(const std::string& name);
  /// Removes name when it still names the temporary file.
  void RemoveIfOurs(const std::string& name);

  std::string destination_;
  std::string base_;  // the destination's name in its directory
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temp_path_;
  std::string temp_name_;  // the fallback's name in the directory, else empty
  /// What stood at the destination when the work began.
  std::optional<FileIdentity> replaced_;
  bool committed_ = false;
};

}  // namespace media

#endif  // PLATFORM_MEDIA_OUTPUT_FILE_H_
