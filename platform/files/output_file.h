// Creating a file this program writes: an export, flatten, session or
// reference output, a results file, anything it leaves for someone to read.
//
// The directory is opened once, and every later name is looked up in it, so
// the directory the checks saw is the one written to. Work goes into an
// unnamed temporary file there (O_TMPFILE), so that nobody can plant a link
// where it is written, and a process that dies mid-write leaves nothing
// behind. Only when the work succeeded is the file synced to the disk, given
// its name and put in the destination's place, in one atomic step that
// replaces exactly what stood at the destination when the work began (the
// job's own empty placeholder, or the file a caller asked to have replaced)
// and nothing that appeared there since; with nothing there at the start, it
// never replaces anything. Then the directory is synced too: once Commit
// returns, the file survives a power loss under its name. A failed or
// cancelled operation leaves the directory as it was.
//
// A file system without O_TMPFILE gets an exclusively created file with an
// unguessable name instead (".ea-<16 hex digits>.tmp"), which Commit renames
// and the destructor removes; only a process killed in the middle of its
// work can leave such a file. No name is ever followed through a symlink: a
// symlink at the destination is refused and left as it is, and so is
// anything else that is not a regular file (a FIFO, a device, a socket, a
// directory).
//
// Errors are errno values (0 for success), with words in *why when asked
// for; each layer above turns them into its own statuses.
#ifndef PLATFORM_FILES_OUTPUT_FILE_H_
#define PLATFORM_FILES_OUTPUT_FILE_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace files {

/// How the directory a file is created in is reached.
enum class DirectoryTrust {
  /// As the path says, links included: a directory the caller derived
  /// from what the user asked for (an output's own folder may well be a
  /// link to another disk).
  kFollowLinks,
  /// A directory the user named for us to fill (movie-export --profile
  /// DIR): its last component must be the directory itself, not a link
  /// (O_NOFOLLOW), and when it sits in a sticky folder (/tmp) it must
  /// belong to this user or to root, so that nobody else's directory
  /// planted there ahead of time receives our files.
  kNamedByUser,
};

/// Opens dir with O_DIRECTORY (read-only, so that it can be synced; O_PATH
/// when it cannot be read), as trust says. The descriptor, or -1 with
/// errno set (ENOTDIR for something that is not a directory, ELOOP for a
/// link refused, EPERM for another user's directory in a sticky folder) and
/// *why in words, starting with dir.
int OpenDirectory(const std::string& dir, DirectoryTrust trust, std::string* why = nullptr);

/// Device and inode: what a directory entry names.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class OutputFile {
 public:
  /// Opens the temporary file, empty, so that a missing or unwritable
  /// directory is found before any work: 0, or the errno of the failed
  /// call (EINVAL when destination is not an absolute path naming a file,
  /// ELOOP for a link at it, EISDIR for a directory, EPERM for another
  /// special file). *why, when given, names the failed call, its path and
  /// the reason.
  static int Create(const std::string& destination, std::unique_ptr<OutputFile>* out,
                    std::string* why = nullptr, DirectoryTrust trust = DirectoryTrust::kFollowLinks);

  /// Closes the temporary file; unless Commit() succeeded, it is gone.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& destination() const { return destination_; }
  /// The temporary file, open for reading and writing.
  int fd() const { return fd_; }
  /// A path that names the open temporary file itself (/proc/self/fd/N), for
  /// writers that open their output by name, and may open it again to read
  /// it back: it reaches this file and nothing else, whatever happens in the
  /// directory meanwhile.
  const std::string& temp_path() const { return temp_path_; }

  /// Writes all of bytes at the file's current offset: 0 or the errno
  /// (ENOSPC for a write that made no progress).
  int Write(std::string_view bytes);

  /// Syncs the written file, puts it at the destination (see above) and
  /// syncs the directory. EEXIST when the destination was changed by
  /// someone else since Create (the output is then dropped and what stands
  /// there is left alone), else 0 or the errno of the failed call. On
  /// failure the temporary file is gone as usual.
  int Commit(std::string* why = nullptr);

 private:
  OutputFile() = default;
  int LinkUnnamed(std::string* name);
  int Place(const std::string& name);
  /// Removes name when it still names the temporary file.
  void RemoveIfOurs(const std::string& name);

  std::string destination_;
  std::string base_;  // the destination's name in its directory
  int dir_fd_ = -1;
  bool dir_syncable_ = false;  // opened for reading, not O_PATH
  int fd_ = -1;
  std::string temp_path_;
  std::string temp_name_;  // the fallback's name in the directory, else empty
  /// What stood at the destination when the work began.
  std::optional<FileIdentity> replaced_;
  bool committed_ = false;
};

/// Create, Write and Commit in one: the file at path holds bytes, whole and
/// durable, or (on failure) whatever stood there before. 0 or the errno,
/// with *why in words.
int WriteWholeFile(const std::string& path, std::string_view bytes, DirectoryTrust trust,
                   std::string* why = nullptr);

}  // namespace files

#endif  // PLATFORM_FILES_OUTPUT_FILE_H_
