#include "movie_export/man_page.h"

#include <sstream>
#include <vector>

#include "platform/text/terminal_text.h"

namespace movie_export {
namespace {

constexpr size_t kTextIndent = 4;  // paragraphs, option names, tags
constexpr size_t kBodyIndent = 8;  // what an option or a tag says
constexpr size_t kVerbatim = 10;   // tables and lists kept as written

size_t Indent(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

bool IsHeading(const std::string& line) {
  if (line.empty() || line[0] == ' ') return false;
  for (char c : line) {
    if (!(c >= 'A' && c <= 'Z') && c != ' ') return false;
  }
  return true;
}

// Text for roff: control characters and bytes that are not UTF-8 in their
// terminal form (roff would obey some, and a page is shown on a terminal),
// backslashes doubled, hyphens as minus signs (options must be typed as
// written), and a line never starting with a control character.
std::string Escape(const std::string& raw) {
  std::string out;
  for (char c : text::ForTerminal(raw, text::Backslash::kAsIs)) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// An option line as bold names and italic arguments: "--size WxH" ->
// \fB\-\-size\fR \fIWxH\fR; "--from T, --to T" keeps its comma.
std::string OptionTag(const std::string& text) {
  std::string out;
  std::istringstream words(text);
  std::string word;
  bool first = true;
  while (words >> word) {
    if (!first) out += ' ';
    first = false;
    std::string comma;
    if (!word.empty() && word.back() == ',') {
      comma = ",";
      word.pop_back();
    }
    out += (word[0] == '-' ? "\\fB" : "\\fI") + Escape(word) + "\\fR" + comma;
  }
  return out;
}

}  // namespace

std::string ManPageFromHelp(const std::string& help, const std::string& name, const std::string& date,
                            const std::string& version) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::ostringstream out;
  out << ".TH " << upper << " 1 " << date << " \"" << name << (version.empty() ? "" : " " + version)
      << "\" \"User Commands\"\n";

  std::istringstream in(help);
  std::string line, section;
  bool verbatim = false;  // inside .nf
  bool in_tag = false;    // after a .TP
  auto end_verbatim = [&] {
    if (verbatim) out << ".fi\n";
    verbatim = false;
  };
  while (std::getline(in, line)) {
    if (IsHeading(line)) {
      end_verbatim();
      in_tag = false;
      section = line;
      out << ".SH " << line << "\n";
      continue;
    }
    const size_t indent = Indent(line);
    const std::string text = line.substr(indent);
    if (text.empty()) {
      end_verbatim();
      if (!in_tag) out << ".PP\n";
      continue;
    }
    // A block indented to an option's body where no tag is open (a script
    // in PUBLISHING) is an example, kept as written from its first line.
    const bool as_written = section == "SYNOPSIS" || section == "EXAMPLES" || indent >= kVerbatim ||
                            (indent >= kBodyIndent && !in_tag);
    if (as_written) {
      if (!verbatim) out << ".nf\n";
      verbatim = true;
      out << Escape(section == "SYNOPSIS" || section == "EXAMPLES" ? text : line.substr(kBodyIndent)) << "\n";
      continue;
    }
    end_verbatim();
    if (indent < kBodyIndent) {
      const size_t gap = text.find("  ");
      if (text[0] == '-' && section == "OPTIONS") {
        out << ".TP\n" << OptionTag(text) << "\n";
        in_tag = true;
      } else if (indent == kTextIndent && gap != std::string::npos && text.find(' ') == gap) {
        out << ".TP\n.B " << Escape(text.substr(0, gap)) << "\n"
            << Escape(text.substr(text.find_first_not_of(' ', gap))) << "\n";
        in_tag = true;
      } else {
        if (in_tag) out << ".PP\n";
        in_tag = false;
        out << Escape(text) << "\n";
      }
    } else {
      out << Escape(text) << "\n";
    }
  }
  end_verbatim();
  return out.str();
}

}  // namespace movie_export
