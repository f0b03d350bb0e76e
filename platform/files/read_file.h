// Reading a file that a user or another process names: a script, a
// manifest, an events file, a results file.
//
// Such a name may lead anywhere: to a FIFO nobody writes (opening it for
// reading would wait for ever), to /dev/zero (reading it never ends), to a
// sparse file of gigabytes. So the file is opened without waiting
// (O_NONBLOCK), and only a regular file is read, never more than the bound
// its kind sets; everything else is refused in words that name the path and
// what stands there ("/tmp/x is a FIFO, not a script"). Where the name is
// ours (a file this program's own processes write), a symbolic link at it
// is refused too (O_NOFOLLOW), so that nobody can plant one to make us read
// another file.
#ifndef PLATFORM_FILES_READ_FILE_H_
#define PLATFORM_FILES_READ_FILE_H_

#include <cstddef>
#include <string>

namespace files {

/// What is read, for the bound and the words.
struct ReadKind {
  /// What the file should be, with its article: "a script", "a manifest".
  const char* noun;
  /// The most bytes such a file may hold.
  size_t max_bytes;
  /// The name is ours: a link at its last component is refused.
  bool no_follow = false;
};

inline constexpr size_t kMiB = size_t{1} << 20;
inline constexpr ReadKind kScriptFile{"a script", 16 * kMiB};
inline constexpr ReadKind kResultsFile{"a results file", 1 * kMiB, true};
// A Slurm batch's manifest: a line per job, some hundred thousand of them.
inline constexpr ReadKind kManifestFile{"a manifest", 64 * kMiB};
// Read piece by piece as it grows (OpenFileAt); its bound is per line.
inline constexpr ReadKind kEventsFile{"an events file", 1 * kMiB, true};
inline constexpr ReadKind kPropertyListFile{"a property list", 64 * kMiB};

enum class ReadResult {
  kRead,     // *contents holds the whole file
  kMissing,  // nothing stands at path (ENOENT), or a directory on the way is missing
  kRefused,  // something stands there that is not read: a link, a FIFO, a device, a
             // directory, or a file larger than the kind's bound
  kFailed,   // open or read failed otherwise (permission, I/O error)
};

/// Reads the regular file at path whole into *contents. For anything but
/// kRead, *error says why in words, starting with the path; *contents is
/// then empty. Never blocks on a FIFO or a device and never reads more
/// than kind.max_bytes + 1 bytes.
ReadResult ReadFile(const std::string& path, const ReadKind& kind, std::string* contents, std::string* error);

/// The same for name in the directory dir_fd (a descriptor from open with
/// O_DIRECTORY or O_PATH); path is how the words name it.
ReadResult ReadFileAt(int dir_fd, const std::string& name, const std::string& path, const ReadKind& kind,
                      std::string* contents, std::string* error);

/// Opens name in dir_fd as ReadFileAt does, with the same refusals, but
/// reads nothing: for a file read piece by piece as it grows, whose bound
/// the caller keeps. On kRead *fd is the open descriptor (the caller's to
/// close); otherwise *fd is -1 and *error says why.
ReadResult OpenFileAt(int dir_fd, const std::string& name, const std::string& path, const ReadKind& kind,
                      int* fd, std::string* error);

/// "a FIFO", "a directory", "a character device", "a symbolic link", ... for
/// a st_mode.
const char* FileTypeNoun(unsigned mode);

/// "3.0 GiB", "16 MiB", "512 bytes": a size as the words above give it.
std::string SizeText(unsigned long long bytes);

}  // namespace files

#endif  // PLATFORM_FILES_READ_FILE_H_
