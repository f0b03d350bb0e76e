#include "movie_export/slurm/slurm_manifest.h"

#include <filesystem>
#include <sstream>

#include "platform/files/read_file.h"

namespace movie_export {

namespace {

constexpr char kHeader[] = "# movie-export batch for Slurm: array task I runs the I-th task line\n";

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
  fields->assign(1, std::string());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields->emplace_back();
    } else if (c == '\\') {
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
  if (manifest_path.size() > suffix.size() &&
      manifest_path.compare(manifest_path.size() - suffix.size(), suffix.size(), suffix) == 0)
    return manifest_path.substr(0, manifest_path.size() - suffix.size());
  return manifest_path;
}

// Slurm's job ids are 32-bit; an array's indexes stop at its MaxArraySize,
// at most four million.
bool Digits(std::string_view s, uint64_t max) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  uint64_t n = 0;
  for (char c : s) n = n * 10 + uint64_t(c - '0');
  return n <= max;
}

}  // namespace

std::string ManifestDirectory(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().parent_path().string();
}

std::string NameInDirectory(const std::string& directory, const std::string& output) {
  if (output.empty() || output[0] != '/' || output.back() == '/') return std::string();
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
  return Digits(id.substr(0, under), UINT32_MAX) && id.substr(0, under) != "0" &&
         Digits(id.substr(under + 1), 4000000);
}

std::string ManifestText(const Manifest& manifest) {
  std::string text = kHeader;
  for (const ManifestEntry& e : manifest.entries) {
    if (e.refused) {
      text += "refused\t" + Escape(e.input) + "\t" + Escape(e.reason) + "\n";
      continue;
    }
    text += "task\t" + Escape(e.input) + "\t" + Escape(e.output);
    for (const std::string& option : e.options) text += "\t" + Escape(option);
    text += "\n";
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
    if (line.empty() || line[0] == '#') continue;
    const bool ok = SplitFields(line, &fields);
    if (ok && fields[0] == "task" && fields.size() >= 3) {
      ManifestEntry e;
      e.input = fields[1];
      e.output = fields[2];
      e.options.assign(fields.begin() + 3, fields.end());
      if (!e.output.empty() && NameInDirectory(directory, e.output).empty())
        return refuse("names an output outside the manifest's directory " + directory);
      for (const std::string& option : e.options) {
        if (option.size() < 3 || option.compare(0, 2, "--") != 0)
          return refuse("holds an option that is not --NAME");
      }
      out->entries.push_back(std::move(e));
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

const ManifestEntry* TaskEntry(const Manifest& manifest, int index) {
  for (const ManifestEntry& e : manifest.entries) {
    if (e.refused) continue;
    if (index-- == 0) return &e;
  }
  return nullptr;
}

std::string TaskEventsPath(const std::string& manifest_path, int index) {
  return Base(manifest_path) + ".task-" + std::to_string(index) + ".jsonl";
}

std::string TaskLogPath(const std::string& manifest_path, int index) {
  return Base(manifest_path) + ".task-" + std::to_string(index) + ".log";
}

}  // namespace movie_export
