/*
 * Turns a batch plan into lines of tab-separated text and back, and answers which entry, Slurm job
 * and files belong to a task index. Writer and reader are inverses field by field, so a change to
 * the escaping, the weights or a line's layout has to be made on both sides. Reading checks each
 * line as it arrives, then the rules that need the whole list of entries. The lookups keep no
 * numbering of their own: they count through the entries on each call, so reordering entries
 * renumbers the tasks.
 */
#include "movie_export/slurm/slurm_manifest.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/files/read_file.h"

namespace movie_export {

namespace {

constexpr char kHeader[] = "# movie-export batch for Slurm: array task I runs the I-th task line\n";

// Leaves no raw tab or line break in a field, since those two separate fields and lines; the
// backslash is doubled so that SplitFields can tell an escape from a backslash that was in the
// text.
std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool SplitFields(const std::string& line, std::vector<std::string>* fields) {
  // Starts with one empty field, so fields[0] exists even for an empty line, and empty fields are
  // kept: "task", tab, "in", tab gives three fields, the last one empty.
  fields->assign(1, std::string());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields->emplace_back();
    } else if (c == '\\') {
      // Steps onto the escaped character, so it is not looked at again as a separator or a new
      // escape; a line that ends in a lone backslash is refused.
      if (++i == line.size()) return false;
      const char e = line[i];
      if (e == '\\')
        fields->back() += '\\';
      else if (e == 't')
        fields->back() += '\t';
      else if (e == 'n')
        fields->back() += '\n';
      else
        return false;
    } else {
      fields->back() += c;
    }
  }
  return true;
}

std::string Base(const std::string& manifest_path) {
  const std::string suffix = ".batch";
  // A path without the suffix is used whole: /out/M.batch and /out/M both give /out/M.
  if (manifest_path.size() > suffix.size() &&
      manifest_path.compare(manifest_path.size() - suffix.size(), suffix.size(), suffix) == 0)
    return manifest_path.substr(0, manifest_path.size() - suffix.size());
  return manifest_path;
}

// Slurm's job ids are 32-bit; an array's indexes stop at its MaxArraySize,
// at most four million.
bool Digits(std::string_view s, uint64_t max) {
  // At most ten digits, so the sum below stays under 10^10 and cannot overflow 64 bits before it
  // is compared with max.
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  uint64_t n = 0;
  for (char c : s) n = n * 10 + uint64_t(c - '0');
  return n <= max;
}

std::string WeightText(double weight) {
  char text[64];
  // Fixed notation, because ParseWeight refuses an exponent; without a precision, to_chars writes
  // the shortest digits that read back as the same double.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, weight, std::chars_format::fixed);
  return std::string(text, r.ptr);
}

// A weight as WeightText writes it: digits with at most one '.'.
bool ParseWeight(const std::string& text, double* out) {
  // The character set shuts out what strtod would otherwise take: signs, leading spaces,
  // exponents, hexadecimal, inf and nan.
  if (text.empty() || text.size() > 40 || text.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  char* end = nullptr;
  *out = strtod(text.c_str(), &end);
  // Text left over means a malformed number: for "1.2.3" strtod stops at the second dot, and for
  // "." it converts nothing.
  return *end == '\0' && std::isfinite(*out) && *out <= 1e9;
}

std::string OptionsText(const std::vector<std::string>& options) {
  std::string text;
  // The tab goes before each option, so an entry without options adds nothing to its line.
  for (const std::string& option : options) text += "\t" + Escape(option);
  return text;
}

}  // namespace

std::string ManifestDirectory(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().parent_path().string();
}

std::string NameInDirectory(const std::string& directory, const std::string& output) {
  if (output.empty() || output[0] != '/' || output.back() == '/') return std::string();
  // Purely lexical, with no look at the disk: /out/sub/../a.mov lies in /out as a.mov, and
  // symbolic links are not resolved. The directory must come without a trailing slash, as
  // ManifestDirectory gives it, or the comparison of parents fails.
  const std::filesystem::path normal = std::filesystem::path(output).lexically_normal();
  const std::string name = normal.filename().string();
  if (name.empty() || name == "." || name == ".." ||
      normal.parent_path() != std::filesystem::path(directory).lexically_normal())
    return std::string();
  return name;
}

bool IsSlurmJobId(std::string_view id) {
  const size_t under = id.find('_');
  if (under == std::string_view::npos) return Digits(id, UINT32_MAX) && id != "0";
  // Only the first underscore splits the id, so 12_3_4 fails on "3_4". An array index may be 0, as
  // tasks are numbered from there.
  return Digits(id.substr(0, under), UINT32_MAX) && id.substr(0, under) != "0" &&
         Digits(id.substr(under + 1), 4000000);
}

std::string ManifestText(const Manifest& manifest) {
  std::string text = kHeader;
  // Has to precede the part lines, which ParseManifest refuses until it knows the parts'
  // directory.
  if (!manifest.parts_directory.empty()) text += "parts\t" + Escape(manifest.parts_directory) + "\n";
  for (const ManifestEntry& e : manifest.entries) {
    if (e.refused) {
      text += "refused\t" + Escape(e.input) + "\t" + Escape(e.reason) + "\n";
    } else if (e.role == ManifestEntry::Role::kJoin) {
      text += "join\t" + Escape(e.input) + "\t" + Escape(e.output) + "\t" + WeightText(e.weight) +
              OptionsText(e.options) + "\n";
    } else if (e.role == ManifestEntry::Role::kPart) {
      text += "part\t" + WeightText(e.weight) + "\t" + Escape(e.words) + "\t" + Escape(e.input) + "\t" +
              Escape(e.output) + OptionsText(e.options) + "\n";
    } else {
      text += "task\t" + Escape(e.input) + "\t" + Escape(e.output) + OptionsText(e.options) + "\n";
    }
  }
  return text;
}

bool ParseManifest(const std::string& text, const std::string& directory, Manifest* out, std::string* error) {
  *out = Manifest();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::vector<std::string> fields;
  const auto refuse = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + " " + why;
    *out = Manifest();
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Skipped lines are still counted, so the number in an error is the one an editor shows.
    if (line.empty() || line[0] == '#') continue;
    const bool ok = SplitFields(line, &fields);
    // task INPUT OUTPUT OPTION..., join INPUT OUTPUT WEIGHT OPTION...,
    // part WEIGHT WORDS INPUT OUTPUT OPTION...
    const bool is_task = ok && fields[0] == "task" && fields.size() >= 3;
    const bool is_join = ok && fields[0] == "join" && fields.size() >= 4;
    const bool is_part = ok && fields[0] == "part" && fields.size() >= 5;
    if (is_task || is_join || is_part) {
      ManifestEntry e;
      const size_t first = is_part ? 3 : 1;
      e.input = fields[first];
      e.output = fields[first + 1];
      // Options start after the fixed fields: at 3 for a task, 4 for a join, 5 for a part. The
      // minimum sizes tested above keep that start from passing the end.
      e.options.assign(fields.begin() + long(first) + (is_join ? 3 : 2), fields.end());
      if (is_join || is_part) {
        e.role = is_join ? ManifestEntry::Role::kJoin : ManifestEntry::Role::kPart;
        if (!ParseWeight(fields[is_join ? 3 : 1], &e.weight))
          return refuse("holds no weight (a decimal number)");
      }
      if (is_part) {
        e.words = fields[2];
        // Walks back to the nearest join, so with joins at entries 0 and 3, a part read as entry 5
        // gets join 3.
        for (int k = int(out->entries.size()) - 1; k >= 0 && e.join < 0; --k) {
          if (out->entries[size_t(k)].role == ManifestEntry::Role::kJoin) e.join = k;
        }
        if (e.join < 0) return refuse("is a part of no join line");
        if (out->parts_directory.empty()) return refuse("is a part, and no parts line came before it");
        if (NameInDirectory(directory + "/" + out->parts_directory, e.output).empty())
          return refuse("names a part outside the parts' directory");
      } else if ((is_join || !e.output.empty()) && NameInDirectory(directory, e.output).empty()) {
        return refuse("names an output outside the manifest's directory " + directory);
      }
      for (const std::string& option : e.options) {
        if (option.size() < 3 || option.compare(0, 2, "--") != 0)
          return refuse("holds an option that is not --NAME");
      }
      out->entries.push_back(std::move(e));
    } else if (ok && fields[0] == "parts" && fields.size() == 2) {
      if (!out->parts_directory.empty()) return refuse("names a second parts directory");
      // The first test refuses an empty name, "." and ".."; the slash test is still needed for a
      // name such as a/../b, which normalizes to one directly in the directory.
      if (NameInDirectory(directory, directory + "/" + fields[1]).empty() ||
          fields[1].find('/') != std::string::npos)
        return refuse("names no directory in the manifest's own");
      out->parts_directory = fields[1];
    } else if (ok && fields[0] == "join-job" && fields.size() == 2) {
      // A join runs as a job of its own, so the digits_digits form that a job line may hold is
      // refused here.
      if (!IsSlurmJobId(fields[1]) || fields[1].find('_') != std::string::npos)
        return refuse("holds no Slurm job id (digits)");
      out->join_job_ids.push_back(fields[1]);
    } else if (ok && fields[0] == "refused" && fields.size() == 3) {
      ManifestEntry e;
      e.refused = true;
      e.input = fields[1];
      e.reason = fields[2];
      out->entries.push_back(std::move(e));
    } else if (ok && fields[0] == "job" && fields.size() == 2) {
      if (!out->job_id.empty()) return refuse("names a second Slurm job");
      if (!IsSlurmJobId(fields[1])) return refuse("holds no Slurm job id (digits, or digits_digits)");
      out->job_id = fields[1];
    } else {
      return refuse("is not part of a movie-export batch");
    }
  }
  if (out->entries.empty()) {
    *error = "it holds no jobs";
    return false;
  }
  size_t joins = 0;
  for (size_t k = 0; k < out->entries.size(); ++k) {
    if (out->entries[k].role != ManifestEntry::Role::kJoin) continue;
    ++joins;
    // A join's first part must be the very next entry. A join that is last, or is followed by
    // another join, a task or a refused job, fails here.
    const bool parted = k + 1 < out->entries.size() && out->entries[k + 1].join == int(k);
    if (!parted) {
      *error = "a join line of " + out->entries[k].input + " has no parts";
      *out = Manifest();
      return false;
    }
  }
  // Fewer ids than joins is accepted; TaskJobId then answers empty for the joins without one.
  if (out->join_job_ids.size() > joins) {
    *error = "it names more join jobs than it has joins";
    *out = Manifest();
    return false;
  }
  return true;
}

bool ReadManifest(const std::string& path, Manifest* out, std::string* error) {
  std::string text;
  if (files::ReadFile(path, files::kManifestFile, &text, error) != files::ReadResult::kRead) return false;
  if (!ParseManifest(text, ManifestDirectory(path), out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

int TaskCount(const Manifest& manifest) {
  int n = 0;
  for (const ManifestEntry& e : manifest.entries) n += !e.refused;
  return n;
}

int ArrayTaskCount(const Manifest& manifest) {
  int n = 0;
  for (const ManifestEntry& e : manifest.entries) n += !e.refused && e.role != ManifestEntry::Role::kJoin;
  return n;
}

// The array's tasks first, in their order, then the joins, in theirs.
const ManifestEntry* TaskEntry(const Manifest& manifest, int index) {
  // Two passes over the entries, counting index down at each match. For join, part, part, task,
  // the indexes 0 and 1 are the parts, 2 the task and 3 the join. A negative index or one past the
  // end gives null.
  for (const bool joins : {false, true}) {
    for (const ManifestEntry& e : manifest.entries) {
      if (e.refused || (e.role == ManifestEntry::Role::kJoin) != joins) continue;
      if (index-- == 0) return &e;
    }
  }
  return nullptr;
}

std::string TaskJobId(const Manifest& manifest, int index) {
  const int array = ArrayTaskCount(manifest);
  if (index < array) return manifest.job_id;
  // Must follow TaskEntry's numbering: with three array tasks, index 4 is the second join and
  // takes join_job_ids[1].
  const size_t join = size_t(index - array);
  return join < manifest.join_job_ids.size() ? manifest.join_job_ids[join] : std::string();
}

std::string TaskEventsPath(const std::string& manifest_path, int index) {
  return Base(manifest_path) + ".task-" + std::to_string(index) + ".jsonl";
}

std::string TaskLogPath(const std::string& manifest_path, int index) {
  return Base(manifest_path) + ".task-" + std::to_string(index) + ".log";
}

}  // namespace movie_export
