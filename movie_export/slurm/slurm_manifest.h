// The plan of a batch sent to Slurm, as a text file beside the outputs that
// every node reads (the file system is shared, as on every farm): one line
// per job of the command line, in order, fields separated by tabs (a tab,
// a line break or a backslash inside a field is written \t, \n, \\):
//   task<TAB>INPUT<TAB>OUTPUT<TAB>OPTION...   array task i runs the i-th of these
//   refused<TAB>INPUT<TAB>REASON             a job that could not be planned
//   job<TAB>JOBID                            added once sbatch has answered
// Lines starting with '#' are comments.
//
// Beside the manifest M.batch lie what each task writes: M.task-I.jsonl (its
// --json events) and M.task-I.log (its standard error).
//
// A manifest is read as data, whoever wrote it: JOBID is a Slurm job id
// (digits, or digits_digits for one array task), an OUTPUT is a file
// directly in the manifest's own directory, an OPTION is --name[=value],
// and the file is a regular file within files::kManifestFile's bound
// (platform/files/read_file.h). Anything
// else refuses the whole manifest, naming the line.
#ifndef MOVIE_EXPORT_SLURM_SLURM_MANIFEST_H_
#define MOVIE_EXPORT_SLURM_SLURM_MANIFEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace movie_export {

struct ManifestEntry {
  bool refused = false;
  std::string input;
  std::string output;                // a task's
  std::vector<std::string> options;  // a task's: as --name=value
  std::string reason;                // a refused job's
};

struct Manifest {
  std::vector<ManifestEntry> entries;
  std::string job_id;  // empty until submitted
};

/// The file's text (without the job line).
std::string ManifestText(const Manifest& manifest);
/// False with *error set when text is not a manifest whose outputs lie in
/// directory (an absolute path).
bool ParseManifest(const std::string& text, const std::string& directory, Manifest* out, std::string* error);
/// Reads (through files::ReadFile) and parses the file at path (absolute).
bool ReadManifest(const std::string& path, Manifest* out, std::string* error);

/// The directory a manifest at path (absolute) belongs to.
std::string ManifestDirectory(const std::string& path);
/// The name of output in directory when it lies directly in it; empty
/// otherwise (elsewhere, relative, or naming the directory itself).
std::string NameInDirectory(const std::string& directory, const std::string& output);
/// Whether id is a Slurm job id: digits, or digits_digits for one task of
/// an array, within Slurm's ranges.
bool IsSlurmJobId(std::string_view id);

/// How many array tasks the manifest holds, and the entry of task index
/// (null when there is none).
int TaskCount(const Manifest& manifest);
const ManifestEntry* TaskEntry(const Manifest& manifest, int index);

/// The files of a manifest's tasks.
std::string TaskEventsPath(const std::string& manifest_path, int index);
std::string TaskLogPath(const std::string& manifest_path, int index);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_MANIFEST_H_
