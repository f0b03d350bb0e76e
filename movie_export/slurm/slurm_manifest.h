// The plan of a batch sent to Slurm, as a text file beside the outputs that
// every node reads (the file system is shared, as on every farm): one line
// per job of the command line, in order, fields separated by tabs (a tab,
// a line break or a backslash inside a field is written \t, \n, \\):
//   task<TAB>INPUT<TAB>OUTPUT<TAB>OPTION...   array task i runs the i-th of these
//   refused<TAB>INPUT<TAB>REASON             a job that could not be planned
//   job<TAB>JOBID                            added once sbatch has answered
// and for an export split into parts (--split):
//   parts<TAB>NAME                           the parts' private directory
//   join<TAB>INPUT<TAB>OUTPUT<TAB>WEIGHT<TAB>OPTION...
//                                            the export, whose task joins its parts
//   part<TAB>WEIGHT<TAB>WORDS<TAB>INPUT<TAB>OUTPUT<TAB>OPTION...
//                                            one part of the join line before it
//   join-job<TAB>JOBID                       the job of a join line, in their order
// Lines starting with '#' are comments.
//
// The task and part lines are the tasks of the array job, numbered from 0
// in their order; each join line is one task more, numbered after them, of
// a job of its own that starts once its parts have succeeded. A part's
// WEIGHT is its share of the progress shown and WORDS name it to the user
// ("segment 2 of 3 (0:10.00 to 0:20.00)"); the join's WEIGHT is its own.
//
// Beside the manifest M.batch lie what each task writes: M.task-I.jsonl (its
// --json events) and M.task-I.log (its standard error).
//
// A manifest is read as data, whoever wrote it: JOBID is a Slurm job id
// (digits, or digits_digits for one array task), an OUTPUT is a file
// directly in the manifest's own directory (a part's, directly in the
// parts' directory, itself directly in the manifest's), an OPTION is --name[=value],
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
  enum class Role { kTask, kJoin, kPart };
  bool refused = false;
  Role role = Role::kTask;
  std::string input;
  std::string output;                // a task's
  std::vector<std::string> options;  // a task's: as --name=value
  std::string reason;                // a refused job's
  double weight = 0;                 // a join's or a part's
  std::string words;                 // a part's
  int join = -1;                     // a part's: the index of its join's entry
};

struct Manifest {
  std::vector<ManifestEntry> entries;
  std::string job_id;                     // the array's; empty until submitted
  std::string parts_directory;            // a name in the manifest's directory; empty: none
  std::vector<std::string> join_job_ids;  // one per join line once submitted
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

/// How many tasks the manifest holds (joins included), how many of them
/// are the array's, and the entry of task index (null when there is none).
int TaskCount(const Manifest& manifest);
int ArrayTaskCount(const Manifest& manifest);
const ManifestEntry* TaskEntry(const Manifest& manifest, int index);
/// The Slurm job that runs task index (empty before it was submitted).
std::string TaskJobId(const Manifest& manifest, int index);

/// The files of a manifest's tasks.
std::string TaskEventsPath(const std::string& manifest_path, int index);
std::string TaskLogPath(const std::string& manifest_path, int index);

}  // namespace movie_export

#endif  // MOVIE_EXPORT_SLURM_SLURM_MANIFEST_H_
