/*
 * Turns argv into a CommandLine, or into false with a message in *error. A first argument "sample"
 * selects a small option table of its own; any other command line goes through the large table in
 * ParseCommandLine. ParseArguments walks the arguments against either table and runs each option's
 * handler, which stores the value straight into the request. Rules that join several options are
 * checked after the walk, so they hold whatever order the options came in.
 */
#include "movie_export/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>

#include "movie_export/option_values.h"
#include "platform/media/exporter_table.h"
#include "platform/media/reference_movie.h"

namespace movie_export {
namespace {

// Follows symbolic links; a path that cannot be examined counts as no directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path that can only mean a directory: it ends in "/", or in "." or "..".
bool NamesDirectory(const std::string& path) {
  // "out/" leaves an empty last part and "a/.." leaves "..", so both name directories; "movie.mov"
  // has no slash and is compared whole.
  const size_t slash = path.rfind('/');
  const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return last.empty() || last == "." || last == "..";
}

// A destination that must be a directory and is none: the words for it.
std::string NotADirectory(const std::string& path) {
  struct stat st;
  // The caller has already ruled out a directory, so a successful stat means something else has
  // that name. ENOTDIR means that a part before the end is not a directory, as in "movie.mov/".
  // errno is meaningful here only because stat has just failed.
  if (stat(path.c_str(), &st) == 0 || errno == ENOTDIR) return path + ": not a directory";
  return path + (errno == ENOENT ? ": no such directory" : std::string(": ") + strerror(errno));
}

std::string UnknownExtension(const std::string& path) {
  const std::vector<export_agent::Format> formats = export_agent::FormatTable();
  const size_t count = formats.size();
  std::string names;
  for (size_t i = 0; i < count; ++i) {
    // Puts commas between the names and "and" before the last: a, b and c.
    names += i == 0 ? "" : i + 1 == count ? " and " : ", ";
    names += formats[i].name;
  }
  // The path must contain a ".": without one, rfind returns npos and substr throws.
  return path + ": " + path.substr(path.rfind('.')) + " is no format movie-export writes; it writes " +
         names + ": end OUTPUT with one of their extensions, or choose the format with --format";
}

// One option: its names, whether it takes a value, and what it does with it.
// A handler returns false with *error set when the value is unusable.
struct Option {
  const char* long_name;  // without "--"
  char short_name;        // 0: none
  bool takes_value;
  // The handlers capture the parser's local variables by reference, so a table must not outlive
  // the function that builds it. An option without a value gets an empty one.
  std::function<bool(std::string_view value, std::string* error)> apply;
};

// A concat script as media::WriteConcatScript writes it, naming local files.
bool NamesParts(std::string_view text) {
  // The segments are parsed only to learn whether the text is well formed, then dropped; the
  // caller keeps the text itself.
  std::vector<media::ConcatSegment> segments;
  return !text.empty() && media::ParseConcatScript(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                   true, &segments) == media::kNoErr;
}

// The result is always false, so that a handler can end in "return Parse(...) || Bad(...)" and
// fail with the message set.
bool Bad(std::string* error, const std::string& option, std::string_view value, const char* expected) {
  *error = "invalid value '" + std::string(value) + "' for --" + option + ": expected " + expected;
  return false;
}

// Walks argv against options, collecting operands. "--name=value",
// "--name value", "-x value" and "-xvalue" are accepted; "--" ends the
// options.
// Each option applied is added to *applied (when given) with its value.
bool ParseArguments(int argc, const char* const* argv, int first, std::vector<Option>& options,
                    std::vector<std::string>* operands, std::string* error,
                    std::vector<std::pair<const Option*, std::string>>* applied = nullptr) {
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument are operands too; ParseCommandLine refuses the empty one
    // later, with a message of its own.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      operands->emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    Option* option = nullptr;
    // Being optional, it tells "--name=", which gives an empty value, from "--name", which takes
    // the next argument.
    std::optional<std::string_view> inline_value;
    std::string shown;
    if (arg.substr(0, 2) == "--") {
      std::string_view name = arg.substr(2);
      const size_t eq = name.find('=');
      if (eq != std::string_view::npos) {
        // Only the first "=" splits, so a value may hold more of them:
        // "--slurm-opt=--cpus-per-task=4" gives the value "--cpus-per-task=4".
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      for (Option& o : options) {
        if (name == o.long_name) option = &o;
      }
      shown = "--" + std::string(name);
    } else {
      for (Option& o : options) {
        if (o.short_name && arg[1] == o.short_name) option = &o;
      }
      // "-j4" gives the value "4". Short flags cannot be joined: "-qh" is reported as an unknown
      // option, not read as "-q -h".
      if (option && arg.size() > 2) {
        if (!option->takes_value)
          option = nullptr;
        else
          inline_value = arg.substr(2);
      }
      shown = std::string(arg.substr(0, 2));
    }
    if (!option) {
      *error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
    std::string_view value;
    if (option->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < argc) {
        // The next argument is the value even when it starts with "-" or is "--". Advancing i
        // keeps the loop from reading it again as an option or operand.
        value = argv[++i];
      } else {
        *error = "option " + shown + " needs a value";
        return false;
      }
    } else if (inline_value) {
      *error = "option " + shown + " takes no value";
      return false;
    }
    // Handlers run from left to right as the options are met, so a repeated option that stores a
    // single value keeps the last one. A failure stops the walk with earlier values already
    // stored, so the request must not be used after false.
    if (!option->apply(value, error)) return false;
    // The pointer leads into the caller's table, which must neither grow nor go away while the
    // list is in use.
    if (applied) applied->emplace_back(option, std::string(value));
  }
  return true;
}

bool ParseSample(int argc, const char* const* argv, CommandLine* out, std::string* error) {
  SampleRequest& s = out->sample;
  bool help = false;
  std::vector<Option> options = {
      {"help", 'h', false, [&](std::string_view, std::string*) { return help = true; }},
      {"duration", 0, true,
       [&](std::string_view v, std::string* e) {
         return ParsePositiveNumber(v, 24 * 3600, &s.duration_s) || Bad(e, "duration", v, "seconds, e.g. 10");
       }},
      {"size", 0, true,
       [&](std::string_view v, std::string* e) {
         return ParseSize(v, &s.width, &s.height) || Bad(e, "size", v, "WIDTHxHEIGHT, e.g. 640x360");
       }},
      {"fps", 0, true,
       [&](std::string_view v, std::string* e) {
         return ParsePositiveNumber(v, 240, &s.frame_rate) || Bad(e, "fps", v, "frames per second, e.g. 30");
       }},
      {"overwrite", 0, false,
       [&](std::string_view, std::string*) {
         s.overwrite = true;
         return true;
       }},
  };
  std::vector<std::string> operands;
  // Starts at 2 to pass over the program's name and the word "sample".
  if (!ParseArguments(argc, argv, 2, options, &operands, error)) return false;
  // Comes before the operand check so that "sample --help" works without a path.
  if (help) {
    out->command = Command::kHelp;
    return true;
  }
  if (operands.size() != 1) {
    *error = operands.empty() ? "sample needs the path of the movie to write" : "sample takes one OUT path";
    return false;
  }
  s.output = operands[0];
  out->command = Command::kSample;
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error) {
  *out = CommandLine();
  // Only the first position selects the command; after any option, "sample" is an ordinary
  // operand.
  if (argc >= 2 && std::string_view(argv[1]) == "sample") return ParseSample(argc, argv, out, error);

  ExportRequest& r = out->export_request;
  // The same object as r seen through its base type, so what a handler sets through v is what the
  // checks below read through r.
  export_agent::JobOrder& v = r;
  bool help = false;
  bool version = false;
  bool jobs_given = false;
  // r.kind remembers only the last kind chosen, so the count is what reveals a conflict. Giving
  // the same option twice counts as two.
  int kinds = 0;
  int publish_steps = 0;
  // Kept apart until the walk is over, so that --upload-arg may stand before or after --upload.
  std::vector<std::string> upload_args;
  auto kind = [&](export_agent::JobKind k) {
    // k is captured by copy because the parameter is gone by the time the handler runs; kinds and
    // r outlive the table and are taken by reference.
    return [&, k](std::string_view, std::string*) {
      ++kinds;
      r.kind = k;
      return true;
    };
  };
  auto flag = [](bool* target) {
    return [target](std::string_view, std::string*) {
      *target = true;
      return true;
    };
  };
  std::vector<Option> options = {
      {"help", 'h', false, flag(&help)},
      {"version", 0, false, flag(&version)},
      {"agent", 0, true,
       [&](std::string_view value, std::string*) {
         r.agent_path = value;
         return true;
       }},
      {"inline", 0, false, flag(&r.inline_movie)},
      {"format", 0, true,
       [&](std::string_view value, std::string* e) {
         r.format = value;
         return export_agent::FindFormat(r.format) ||
                Bad(e, "format", value, "mov, mp4, m4v, 3gp, webm, wav or aiff");
       }},
      {"size", 0, true,
       [&](std::string_view value, std::string* e) {
         return ParseSize(value, &v.width, &v.height) || Bad(e, "size", value, "WIDTHxHEIGHT, e.g. 640x360");
       }},
      {"fps", 0, true,
       [&](std::string_view value, std::string* e) {
         double fps = 0;
         if (!ParsePositiveNumber(value, 1000, &fps))
           return Bad(e, "fps", value, "frames per second, e.g. 25");
         // Assigned only once the value has parsed, so that the field being set means a usable
         // rate was given.
         v.frame_rate = fps;
         return true;
       }},
      {"bitrate", 0, true,
       [&](std::string_view value, std::string* e) {
         int64_t bits = 0;
         if (!ParseBitRate(value, &bits)) return Bad(e, "bitrate", value, "bits per second, e.g. 800k or 2M");
         v.bits_per_second = bits;
         return true;
       }},
      {"keyframes", 0, true,
       [&](std::string_view value, std::string* e) {
         int64_t n = 0;
         if (!ParsePositiveInt(value, 100000, &n))
           return Bad(e, "keyframes", value, "a frame count, e.g. 50");
         // The limit passed to the parser keeps the number well within an int.
         v.key_frame_interval = int(n);
         return true;
       }},
      {"quality", 0, true,
       [&](std::string_view value, std::string* e) {
         if (value == "low")
           v.quality = export_agent::Quality::kLow;
         else if (value == "normal")
           v.quality = export_agent::Quality::kNormal;
         else if (value == "high")
           v.quality = export_agent::Quality::kHigh;
         else if (value == "best")
           v.quality = export_agent::Quality::kBest;
         else
           return Bad(e, "quality", value, "low, normal, high or best");
         return true;
       }},
      {"from", 0, true,
       [&](std::string_view value, std::string* e) {
         double t = 0;
         if (!ParseTime(value, &t)) return Bad(e, "from", value, "a time, e.g. 12.5 or 1:02");
         r.from_s = t;
         return true;
       }},
      {"to", 0, true,
       [&](std::string_view value, std::string* e) {
         double t = 0;
         if (!ParseTime(value, &t)) return Bad(e, "to", value, "a time, e.g. 12.5 or 1:02");
         r.to_s = t;
         return true;
       }},
      {"flatten", 0, false, kind(export_agent::JobKind::kFlatten)},
      {"reference", 0, false, kind(export_agent::JobKind::kReference)},
      {"session", 0, true,
       [&](std::string_view value, std::string*) {
         ++kinds;
         r.kind = export_agent::JobKind::kSession;
         // The session goes to r.input, not to r.inputs, which is filled from operands; a session
         // accepts none of those.
         r.input = value;
         return true;
       }},
      {"publish-script", 0, true,
       [&](std::string_view value, std::string* e) {
         ++publish_steps;
         // The script is read during parsing, so an unreadable one ends the run before any job
         // starts. The same goes for looking up the --upload program.
         return export_agent::LoadPublishScript(std::string(value), &r.publish, e);
       }},
      {"upload", 0, true,
       [&](std::string_view value, std::string* e) {
         ++publish_steps;
         r.publish.kind = export_agent::Publish::Kind::kUpload;
         return export_agent::ResolveProgram(std::string(value), &r.publish.program, e);
       }},
      {"upload-arg", 0, true,
       [&](std::string_view value, std::string*) {
         upload_args.emplace_back(value);
         return true;
       }},
      {"overwrite", 0, false, flag(&r.overwrite)},
      {"keep-partial", 0, false, flag(&r.keep_partial)},
      {"json", 0, false, flag(&r.json)},
      {"profile", 0, true,
       [&](std::string_view value, std::string* e) {
         if (value.empty()) return Bad(e, "profile", value, "a directory");
         r.profile_dir = value;
         return true;
       }},
      {"quiet", 'q', false, flag(&r.quiet)},
      {"jobs", 'j', true,
       [&](std::string_view value, std::string* e) {
         int64_t n = 0;
         if (!ParsePositiveInt(value, 256, &n)) return Bad(e, "jobs", value, "a number of agents, 1 to 256");
         r.max_agents = int(n);
         // Noted apart from the number because giving --jobs at all, even --jobs 1, changes how
         // two operands are read below.
         jobs_given = true;
         return true;
       }},
      {"cpu-slots", 0, true,
       [&](std::string_view value, std::string* e) {
         int64_t n = 0;
         if (!ParsePositiveInt(value, 256, &n)) return Bad(e, "cpu-slots", value, "a number, 1 to 256");
         r.cpu_slots = int(n);
         return true;
       }},
      {"split", 0, true,
       [&](std::string_view value, std::string* e) {
         if (value == "auto") {
           r.split = SplitRequest{0, true};
           return true;
         }
         int64_t n = 0;
         if (!ParsePositiveInt(value, 64, &n))
           return Bad(e, "split", value, "a number of parts, 1 to 64, or auto");
         // One part is no split and is stored as 0, so "--split 1" passes by the split checks
         // below; "--split 3" gives 3 parts with auto off, also after an earlier "--split auto".
         r.split = SplitRequest{n > 1 ? int(n) : 0, false};
         return true;
       }},
      // A part or the join of a split export, as a Slurm task runs it (not
      // in the help: the submitting movie-export writes them).
      {"split-part", 0, true,
       [&](std::string_view value, std::string* e) {
         if (value == "picture")
           r.split_task.part_tracks = media::kWritesVideo;
         else if (value == "sound")
           r.split_task.part_tracks = media::kWritesAudio;
         else
           return Bad(e, "split-part", value, "picture or sound");
         return true;
       }},
      {"split-join", 0, true,
       [&](std::string_view value, std::string* e) {
         r.split_task.join_picture_script = value;
         // A script that does not parse is refused here, before the join begins.
         return NamesParts(value) || Bad(e, "split-join", value, "the parts' concat script");
       }},
      {"split-join-sound", 0, true,
       [&](std::string_view value, std::string* e) {
         r.split_task.join_sound_script = value;
         return NamesParts(value) || Bad(e, "split-join-sound", value, "the sound's concat script");
       }},
      {"slurm", 0, false, flag(&r.slurm.submit)},
      {"slurm-opt", 0, true,
       [&](std::string_view value, std::string*) {
         r.slurm.sbatch_options.emplace_back(value);
         return true;
       }},
      {"slurm-detach", 0, false,
       [&](std::string_view, std::string*) {
         // Detaching implies submitting, so --slurm need not be given as well.
         r.slurm.submit = r.slurm.detach = true;
         return true;
       }},
      {"slurm-follow", 0, true,
       [&](std::string_view value, std::string* e) {
         r.slurm.follow_manifest = value;
         // An empty name must be refused here, since the code below takes an empty follow_manifest
         // to mean that the option was not given.
         return !value.empty() || Bad(e, "slurm-follow", value, "the manifest a --slurm run printed");
       }},
      {"slurm-task", 0, true,
       [&](std::string_view value, std::string*) {
         r.slurm.task_manifest = value;
         return true;
       }},
  };
  std::vector<std::string> operands;
  std::vector<std::pair<const Option*, std::string>> applied;
  if (!ParseArguments(argc, argv, 1, options, &operands, error, &applied)) return false;
  // Both skip the checks below, so "--help" works without an INPUT, and help wins when both are
  // given. An unknown option or a bad value has already failed in the walk.
  if (help || version) {
    out->command = help ? Command::kHelp : Command::kVersion;
    return true;
  }
  // What a Slurm task needs to run its job as this run would plan it.
  static const std::set<std::string_view> kRunOnly = {
      "jobs",      "cpu-slots",    "json",         "quiet",      "slurm",
      "slurm-opt", "slurm-detach", "slurm-follow", "slurm-task", "split"};
  for (const auto& [option, value] : applied) {
    if (kRunOnly.count(option->long_name)) continue;
    // Rebuilt in one form whatever the spelling: "--size 640x360" becomes "--size=640x360". Joined
    // by "=", a value that starts with "-" cannot be mistaken for an option. The order is kept, so
    // repeated options give the same result when parsed again.
    r.job_options.push_back(std::string("--") + option->long_name + (option->takes_value ? "=" + value : ""));
  }
  const SlurmRequest& slurm = r.slurm;
  if (!slurm.follow_manifest.empty() || !slurm.task_manifest.empty()) {
    // Any option outside kRunOnly has landed in job_options, so the one emptiness test refuses
    // --size, --overwrite and the rest without naming them.
    if (slurm.submit || !operands.empty() || r.kind != export_agent::JobKind::kExport ||
        !r.job_options.empty() || (!slurm.follow_manifest.empty() && !slurm.task_manifest.empty())) {
      *error = "--slurm-follow takes only the manifest (and --json or --quiet)";
      return false;
    }
    out->command = Command::kExport;
    // Returns ahead of the operand checks, which would demand an INPUT that these two modes do not
    // take.
    return true;
  }
  if (!slurm.sbatch_options.empty() && !slurm.submit) {
    *error = "--slurm-opt needs --slurm";
    return false;
  }
  // Zero stands for not given, as the parser accepts only numbers from 1.
  if (slurm.submit && r.cpu_slots) {
    *error =
        "--cpu-slots does not apply to --slurm: Slurm allocates the CPUs (--slurm-opt=--cpus-per-task=N)";
    return false;
  }
  if (kinds > 1) {
    *error = "--flatten, --reference and --session exclude each other";
    return false;
  }
  if (publish_steps > 1) {
    *error = "one --publish-script or one --upload per run";
    return false;
  }
  if (!upload_args.empty() && r.publish.kind != export_agent::Publish::Kind::kUpload) {
    *error = "--upload-arg needs --upload";
    return false;
  }
  // Moved only now that --upload is known to be there whenever the list is not empty.
  r.publish.args = std::move(upload_args);

  if (r.kind == export_agent::JobKind::kSession) {
    if (!operands.empty()) {
      *error = "--session takes no INPUT or OUTPUT: the session names its own";
      return false;
    }
    // The trim times are optionals, so this asks whether they were given: "--from 0" is refused
    // too.
    if (r.inline_movie || r.from_s || r.to_s) {
      *error = "--inline, --from and --to do not apply to --session";
      return false;
    }
  } else if (operands.empty()) {
    *error = "no INPUT given";
    return false;
  } else if (std::find(operands.begin(), operands.end(), std::string()) != operands.end()) {
    *error = "an INPUT or OUTPUT is an empty name";
    return false;
  } else if (operands.size() == 1) {
    // A single operand is the INPUT; the output stays empty, even when the operand is a directory.
    r.inputs = operands;
  } else {
    // A last operand written as a directory ("out/") is the destination,
    // whether or not it exists: one that does not is refused here, before
    // any job starts.
    const std::string& last = operands.back();
    const bool is_directory = IsDirectory(last);
    if (!is_directory && NamesDirectory(last)) {
      *error = NotADirectory(last);
      return false;
    }
    r.inputs = operands;
    // Two operands without --jobs are INPUT and OUTPUT. With --jobs, or with three or more
    // operands, the last is a destination only if it is an existing directory: "a.mov b.mov out"
    // exports two movies into the directory out, while "a.mov b.mov c.mov" is three inputs with no
    // output named.
    if (operands.size() == 2 && !jobs_given) {
      r.inputs.pop_back();
      r.output = last;
      r.output_is_directory = is_directory;
    } else if (is_directory) {
      r.inputs.pop_back();
      r.output = last;
      r.output_is_directory = true;
    }
  }

  if (r.kind != export_agent::JobKind::kExport) {
    // Zero, empty or unset means not given. The height needs no test of its own, since --size sets
    // it together with the width.
    if (!r.format.empty() || r.width || r.frame_rate || r.bits_per_second || r.key_frame_interval ||
        r.quality) {
      *error = "--format, --size, --fps, --bitrate, --keyframes and --quality apply to exports only";
      return false;
    }
  }
  // Without --format the output's extension chooses the format; one that
  // names none would get MOV data under another format's name.
  if (r.kind == export_agent::JobKind::kExport && r.format.empty() && !r.output.empty() &&
      !r.output_is_directory && export_agent::NamesNoFormat(r.output)) {
    *error = UnknownExtension(r.output);
    return false;
  }
  if (r.split.parts > 1 || r.split.auto_parts) {
    // --format comes first, then the output's extension. A directory or an absent output offers no
    // extension, so the format may stay unknown here, and the sound-only check below is then
    // skipped.
    std::optional<export_agent::Format> format = export_agent::FindFormat(r.format);
    if (!format && !r.output.empty() && !r.output_is_directory)
      format = export_agent::FormatForPath(r.output);
    if (r.kind != export_agent::JobKind::kExport) {
      *error = "--split applies to exports only";
      return false;
    }
    if (r.inline_movie) {
      *error = "--split reads the movie in place; it cannot be combined with --inline";
      return false;
    }
    // Only an explicit number of parts is refused for a sound-only format; "--split auto" passes
    // this check.
    if (r.split.parts > 1 && format && !format->writes_picture) {
      *error = "--split cuts the picture; " + format->name +
               " writes sound only (the formats that split: mov, mp4, m4v, 3gp, webm)";
      return false;
    }
  }
  if ((r.from_s || r.to_s) && r.inline_movie) {
    *error = "--from and --to trim through the reference form; they cannot be combined with --inline";
    return false;
  }
  // Equal times are refused as well: the end is not part of the range, so 5 to 5 would hold
  // nothing. With only one of the two given there is nothing to compare.
  if (r.from_s && r.to_s && *r.to_s <= *r.from_s) {
    *error = "--to must come after --from";
    return false;
  }
  out->command = Command::kExport;
  return true;
}

}  // namespace movie_export
