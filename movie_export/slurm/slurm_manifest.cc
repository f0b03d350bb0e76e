#include "movie_export/slurm/slurm_manifest.h"

#include <fstream>
#include <sstream>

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

}  // namespace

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

bool ParseManifest(const std::string& text, Manifest* out, std::string* error) {
  *out = Manifest();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::vector<std::string> fields;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const bool ok = SplitFields(line, &fields);
    if (ok && fields[0] == "task" && fields.size() >= 3) {
      ManifestEntry e;
      e.input = fields[1];
      e.output = fields[2];
      e.options.assign(fields.begin() + 3, fields.end());
      out->entries.push_back(std::move(e));
    } else if (ok && fields[0] == "refused" && fields.size() == 3) {
      ManifestEntry e;
      e.refused = true;
      e.input = fields[1];
      e.reason = fields[2];
      out->entries.push_back(std::move(e));
    } else if (ok && fields[0] == "job" && fields.size() == 2 && !fields[1].empty()) {
      out->job_id = fields[1];
    } else {
      *error = "line " + std::to_string(number) + " is not part of a movie-export batch";
      return false;
    }
  }
  if (out->entries.empty()) {
    *error = "it holds no jobs";
    return false;
  }
  return true;
}

bool ReadManifest(const std::string& path, Manifest* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!ParseManifest(text.str(), out, error)) {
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
