#include "host/job_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/publish_step.h"
#include "host/reference_movie.h"
#include "platform/media/output_name.h"
#include "platform/media/output_placeholder.h"
#include "platform/plist/xml.h"
#include "platform/plist/xml_text.h"
#include "protocol/job_keys.h"

namespace host {
namespace {

std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

// The agent's rule: anything at a name takes it, a link or a FIFO as well.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool CheckInput(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + " is a directory, not a movie";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// An explicit output file: refused when it is the input itself, or when it
// exists and may not be replaced.
bool CheckExplicitOutput(const JobRequest& request, const std::string& input, const std::string& output,
                         const std::set<std::string>& claimed, PlannedJob* out, std::string* error) {
  if (claimed.count(output)) {
    *error = output + " is already the output of another job of this run";
    return false;
  }
  if (media::HoldsPlaceholder(output)) {
    *error = output + ": an output's name cannot hold " + protocol::kSourceNamePlaceholder +
             " (the agent fills in the input's name there); rename it";
    return false;
  }
  const std::optional<FileId> existing = IdentifyFile(output);
  if (existing && !input.empty() && existing == IdentifyFile(input)) {
    *error = output + " is the input itself; it is never overwritten";
    return false;
  }
  // Anything at the name takes it, a link that leads nowhere as well.
  struct stat st;
  if (lstat(output.c_str(), &st) != 0) return true;
  if (!request.overwrite) {
    *error = output + " already exists; not overwritten (use --overwrite to replace it)";
    return false;
  }
  // The agent never writes through a link, nor replaces one.
  if (S_ISLNK(st.st_mode)) {
    *error = output + " is a symbolic link, which is never replaced; name the file itself";
    return false;
  }
  out->previous_output = existing;
  return true;
}

// The output's name travels in the job as text, which must be UTF-8
// without control characters, as all text on the link; a file name may
// hold any byte.
bool CheckNameCarried(const std::string& name, std::string* error) {
  std::string why;
  if (plist::CheckDocumentText(name.data(), name.size(), &why)) return true;
  *error = "the output's name " + name + " is not UTF-8 text the agent can be sent (" + why +
           "); give OUTPUT a name that is";
  return false;
}

// The publish step after the job, with the output's path for "{}".
void AttachPublishStep(const PublishRequest& publish, PlannedJob* out) {
  if (publish.kind == PublishKind::kNone) return;
  AddPublishStep(publish, out->output_path, out->job.get());
  out->publish = publish.kind;
  out->publish_name = publish.kind == PublishKind::kScript ? publish.script_path : publish.program;
}

bool PlanSession(const JobRequest& request, std::set<std::string>* claimed, PlannedJob* out,
                 std::string* error) {
  out->what = "export session";
  out->input_path = Absolute(request.session_file);
  if (!CheckInput(out->input_path, error)) return false;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(out->input_path, &bytes, error)) return false;
  // The agent judges the session; the destination is read here only to
  // show it and to clean up after a failed run.
  if (plist::DictionaryPtr session = plist::ReadXmlDictionary(bytes.data(), bytes.size())) {
    if (const auto* destination = plist::As<plist::String>(session->Find(protocol::kSessionDestination))) {
      out->output_path = destination->text();
      if (!CheckExplicitOutput(request, std::string(), out->output_path, *claimed, out, error)) return false;
      claimed->insert(out->output_path);
    }
  }
  out->job = std::make_shared<plist::Dictionary>();
  out->job->Set(protocol::kExpType, plist::MakeString(protocol::kJobTypeExportSession));
  out->job->Set(protocol::kExportSession, plist::MakeData(std::move(bytes)));
  // The session job does not read it; it is there so that a publish script
  // can name the output as it would after any other job.
  if (request.publish.kind != PublishKind::kNone && !out->output_path.empty()) {
    out->job->Set(protocol::kExpNameOut, plist::MakeString(out->output_path));
  }
  AttachPublishStep(request.publish, out);
  return true;
}

}  // namespace

bool PlanJob(const JobRequest& request, const std::string& input, std::set<std::string>* claimed,
             PlannedJob* out, std::string* error, std::optional<double> start_s) {
  *out = PlannedJob();
  out->kind = request.kind;
  if (request.kind == JobKind::kSession) return PlanSession(request, claimed, out, error);

  out->input_path = Absolute(input);
  if (!CheckInput(out->input_path, error)) return false;
  // The agent reads a movie in place only from a regular file; the bytes of
  // a pipe or a device can be sent instead.
  struct stat st;
  if (!request.inline_movie && stat(out->input_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = input + " is not a regular file (a pipe or a device); --inline sends what it reads";
    return false;
  }

  const std::filesystem::path input_fs(out->input_path);
  const bool explicit_output = !request.output.empty() && !request.output_is_directory;
  const ExportFormat* format = request.format;
  if (!format && explicit_output) format = FormatForPath(request.output);
  if (!format) format = &DefaultFormat();

  std::string extension;
  const char* type = protocol::kJobTypeExport;
  switch (request.kind) {
    case JobKind::kExport:
      extension = format->extension;
      out->what = "export";
      break;
    case JobKind::kFlatten:
      extension = ".mov";
      type = protocol::kJobTypeFlatten;
      out->what = "flatten";
      break;
    case JobKind::kReference:
      // The reference job writes the bytes it is sent: the edit-list text,
      // or with --inline a copy of the movie file.
      extension = request.inline_movie ? input_fs.extension().string() : ".ffconcat";
      if (extension.empty()) extension = ".mov";
      type = protocol::kJobTypeReference;
      out->what = "reference";
      break;
    case JobKind::kSession:
      break;
  }

  std::vector<uint8_t> movie;
  if (request.inline_movie) {
    if (!ReadWholeFile(out->input_path, &movie, error)) return false;
  } else {
    const double shift = start_s.value_or(0);
    auto on_file = [shift](std::optional<double> t) { return t ? std::optional<double>(*t + shift) : t; };
    std::optional<std::string> text =
        ReferenceMovieText(out->input_path, on_file(request.from_s), on_file(request.to_s),
                           start_s ? TrimTimeLine::kFile : TrimTimeLine::kMovie);
    if (!text) {
      *error = "the path " + out->input_path + " cannot be named in a reference movie; use --inline";
      return false;
    }
    movie.assign(text->begin(), text->end());
  }

  plist::DictionaryPtr job = std::make_shared<plist::Dictionary>();
  job->Set(protocol::kExpType, plist::MakeString(type));
  job->Set(protocol::kExpMovieIn, plist::MakeData(std::move(movie)));

  if (request.kind == JobKind::kExport) {
    job->Set(protocol::kExpComponentType, plist::Number::SInt32(int32_t(media::kExporterType)));
    job->Set(protocol::kExpComponentSubType, plist::Number::SInt32(int32_t(format->subtype)));
    job->Set(protocol::kExpComponentManufacture,
             plist::Number::SInt32(int32_t(media::kExporterManufacturer)));
    const VideoSettings& video = request.video;
    if (video.width > 0 && video.height > 0) {
      job->Set(protocol::kExpWidth, plist::Number::SInt32(video.width));
      job->Set(protocol::kExpHeight, plist::Number::SInt32(video.height));
    }
    if (video.NeedsContainer()) {
      std::vector<uint8_t> settings = BuildSettingsContainer(video, error);
      if (settings.empty()) return false;
      job->Set(protocol::kExpSettings, plist::MakeData(std::move(settings)));
      if (video.frame_rate)
        job->Set(protocol::kExpFrameRate, plist::Number::Float32(float(*video.frame_rate)));
      if (video.data_rate_bytes_per_second) {
        job->Set(protocol::kExpVideoDataRate,
                 plist::Number::SInt32(int32_t(*video.data_rate_bytes_per_second)));
      }
    }
  }

  if (explicit_output) {
    out->output_path = Absolute(request.output);
    if (!CheckExplicitOutput(request, out->input_path, out->output_path, *claimed, out, error)) return false;
    if (!CheckNameCarried(out->output_path, error)) return false;
    job->Set(protocol::kExpNameOut, plist::MakeString(out->output_path));
  } else {
    std::string dir = request.output.empty() ? input_fs.parent_path().string() : Absolute(request.output);
    // "out/" names the directory "out": its files are "out/NAME" (the root
    // becomes "", and its files "/NAME").
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    const std::string source = input_fs.stem().string();
    const std::optional<media::NameTemplate> name = media::NameTemplate::InDirectory(dir, extension);
    if (!name) {
      *error = dir + ": an output's directory cannot hold " + protocol::kSourceNamePlaceholder +
               " in its name (the agent fills in the input's name there); name the output file";
      return false;
    }
    if (!CheckNameCarried(name->Candidate(source, 0), error)) return false;
    const auto taken = [&](int i) {
      const std::string candidate = name->Candidate(source, i);
      return Exists(candidate) || claimed->count(candidate) != 0;
    };
    int index = 0;
    while (taken(index)) ++index;
    if (NamesOutputPath(request.publish)) {
      // An upload that is handed the output's path needs the path the agent
      // will write, so the job names it rather than letting the agent
      // choose; the name is reserved here as the agent would reserve it, so
      // that no concurrent job takes it meanwhile.
      media::OutputPlaceholder placeholder;
      for (;; ++index) {
        if (taken(index)) continue;
        const media::OutputPlaceholder::Take take = placeholder.Reserve(name->Candidate(source, index));
        if (take == media::OutputPlaceholder::Take::kReserved) {
          placeholder.Release();  // the run removes it if the job fails
          out->reserved_output = IdentifyFile(name->Candidate(source, index));
        }
        // Not reservable (no directory, no permission): the agent says why.
        if (take != media::OutputPlaceholder::Take::kTaken) break;
      }
      out->output_path = name->Candidate(source, index);
      job->Set(protocol::kExpNameOut, plist::MakeString(out->output_path));
    } else {
      out->output_path = name->Candidate(source, index);
      job->Set(protocol::kExpNameOut, plist::MakeString(name->Text()));
      job->Set(protocol::kExpSourceName, plist::MakeString(source));
    }
  }
  claimed->insert(out->output_path);
  out->job = std::move(job);
  AttachPublishStep(request.publish, out);
  return true;
}

}  // namespace host
