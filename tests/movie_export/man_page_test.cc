/*
 * Checks how plain help text, laid out by indentation, becomes a roff manual page. Small made-up
 * texts are compared with the exact roff expected, then the real manuals are rendered by groff and
 * searched for warnings and headings. The last test goes the whole way round: it renders the page
 * with man, cuts a script out of the result, builds it with a job's values and runs it. Tests that
 * need groff or man skip themselves where the tool is not installed, and their files live in a
 * temporary directory.
 */
#include "movie_export/man_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "movie_export/help_text.h"
#include "platform/object/script_runner.h"
#include "protocol/job_keys.h"
#include "publish/dynamic_call.h"
#include "sampler/psamp_help.h"
#include "tests/support/temp_dir.h"

namespace {

// Four blanks make body text and eight the text under an option's tag; deeper lines are kept
// verbatim with the extra blanks, so the table row at ten keeps two. SYNOPSIS is verbatim as a
// whole. A line that begins with a dot gets \& in front, or roff would take it for a request and
// drop it.
TEST(ManPageTest, LayoutBecomesSectionsTagsAndVerbatimBlocks) {
  const std::string help =
      "NAME\n"
      "    tool - does things\n"
      "\n"
      "SYNOPSIS\n"
      "    tool [-x] FILE\n"
      "\n"
      "OPTIONS\n"
      "    --size WxH\n"
      "        Scale to W by H.\n"
      "          mov   a table row\n"
      "        More text.\n"
      "    -q, --quiet\n"
      "        Quiet.\n"
      "\n"
      "EXIT STATUS\n"
      "    0    fine\n"
      "    .dot and \\ back\n";
  EXPECT_EQ(
      ".TH TOOL 1 2026-01-02 \"tool\" \"User Commands\"\n"
      ".SH NAME\n"
      "tool \\- does things\n"
      ".PP\n"
      ".SH SYNOPSIS\n"
      ".nf\n"
      "tool [\\-x] FILE\n"
      ".fi\n"
      ".PP\n"
      ".SH OPTIONS\n"
      ".TP\n"
      "\\fB\\-\\-size\\fR \\fIWxH\\fR\n"
      "Scale to W by H.\n"
      ".nf\n"
      "  mov   a table row\n"
      ".fi\n"
      "More text.\n"
      ".TP\n"
      "\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR\n"
      "Quiet.\n"
      ".SH EXIT STATUS\n"
      ".TP\n"
      ".B 0\n"
      "fine\n"
      ".PP\n"
      "\\&.dot and \\e back\n",
      movie_export::ManPageFromHelp(help, "tool", "2026-01-02"));
}

// roff obeys some control characters and a terminal the rest: the page shows
// them, and bytes that are not UTF-8, in their terminal form.
TEST(ManPageTest, ControlCharactersAreShownNotObeyed) {
  // In roff \e prints a backslash, so ESC is read on the page as \x1b. The bytes C2 9B are valid
  // UTF-8, but they encode a control character and are therefore spelled out like the stray FF.
  EXPECT_EQ(
      ".TH T 1 2026-01-02 \"t\" \"User Commands\"\n"
      ".SH NAME\n"
      "a\\ex1b[2J\\ex07 \\e \\exff\\exc2\\ex9b\n",
      movie_export::ManPageFromHelp("NAME\n    a\x1b[2J\x07 \\ \xff\xc2\x9b\n", "t", "2026-01-02"));
}

// A page made from a real manual renders without a warning.
void ExpectRendersCleanly(const std::string& name, const std::string& help) {
  testing_support::TempDir dir;
  const std::string page = dir.File(name + ".1");
  ASSERT_TRUE(testing_support::WriteFile(page, movie_export::ManPageFromHelp(help, name, "2026-12-24")));
  const std::string warnings = dir.File("warnings");
  // With -z groff prints no page, only the warnings that -ww turns on. It can exit with 0 in spite
  // of warnings, so the file that collects them must be empty as well.
  ASSERT_EQ(0, std::system(("groff -man -ww -z " + page + " 2>" + warnings).c_str()));
  EXPECT_EQ("", testing_support::ReadFileOrEmpty(warnings));
  const std::string text = dir.File("text");
  // The -P options keep escape sequences and overstriking out of the output, so that headings can
  // be found as plain text.
  ASSERT_EQ(0, std::system(("groff -man -Tutf8 -P-cbou " + page + " >" + text + " 2>/dev/null").c_str()));
  const std::string rendered = testing_support::ReadFileOrEmpty(text);
  for (const char* heading : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(std::string::npos, rendered.find(heading)) << heading;
  }
}

TEST(ManPageTest, TheManualsRenderCleanly) {
  if (std::system("groff -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  {
    SCOPED_TRACE("movie-export");
    // A failed ASSERT returns only from the helper, so the second manual is still checked.
    ExpectRendersCleanly("movie-export", movie_export::HelpText());
  }
  {
    SCOPED_TRACE("psamp");
    ExpectRendersCleanly("psamp", psamp_command::PsampHelpText());
  }
}

// The block after `intro` in the page as man shows it, up to the next
// blank line, its indentation taken off.
std::string RenderedExample(const std::string& rendered, const std::string& intro) {
  std::istringstream lines(rendered);
  std::string line, block;
  // The intro must stand on one rendered line to be found. If it is not, the input is used up here
  // and the result is an empty string.
  while (std::getline(lines, line) && line.find(intro) == std::string::npos) {
  }
  std::getline(lines, line);  // the blank line after it
  size_t indent = std::string::npos;
  while (std::getline(lines, line) && line.find_first_not_of(' ') != std::string::npos) {
    // The first line sets the indentation to remove: with 14 blanks there, a line with 16 keeps
    // two, and the code's own nesting survives.
    if (indent == std::string::npos) indent = line.find_first_not_of(' ');
    // substr throws when its start lies past the end, hence the min for a line shorter than the
    // indentation.
    block += line.substr(std::min(indent, line.size())) + "\n";
  }
  return block;
}

// A publish script copied from the manual as man shows it is a script that
// runs: its marker line stands alone, its code follows as written.
TEST(ManPageTest, PublishScriptExamplesRunAsPrinted) {
  if (std::system("man --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  testing_support::TempDir dir;
  const std::string page = dir.File("movie-export.1");
  ASSERT_TRUE(testing_support::WriteFile(
      page, movie_export::ManPageFromHelp(movie_export::HelpText(), "movie-export", "2026-12-24")));
  const std::string text = dir.File("text");
  // A fixed width makes the line breaks, and so the search for the intros, independent of the
  // terminal.
  ASSERT_EQ(0, std::system(("MANWIDTH=80 man -l " + page + " >" + text + " 2>/dev/null").c_str()));
  const std::string rendered = testing_support::ReadFileOrEmpty(text);

  for (const char* intro :
       {"A script that copies the result into a folder:", "so the path is quoted for it):"}) {
    const std::string script = RenderedExample(rendered, intro);
    const std::string first = script.substr(0, script.find('\n'));
    EXPECT_EQ(first.rfind(kDynamicCallMarker, 0), 0u) << script;
    // If the page had filled the script like prose, its code would have been joined to the marker
    // line.
    EXPECT_EQ(first.find("function"), std::string::npos) << script;
  }

  std::string script = RenderedExample(rendered, "A script that copies the result into a folder:");
  const std::string folder = "/srv/media/incoming";
  ASSERT_NE(script.find(folder), std::string::npos) << script;
  // The example's folder is exchanged for one inside the temporary directory, created next because
  // the script expects it to exist.
  script.replace(script.find(folder), folder.size(), dir.File("incoming"));
  ASSERT_EQ(0, mkdir(dir.File("incoming").c_str(), 0700));
  ASSERT_TRUE(testing_support::WriteFile(dir.File("Trip.mp4"), "movie bytes"));
  plist::Dictionary job;
  // The script's text does not name the movie; the path reaches its call through this key of the
  // job.
  job.Set(protocol::kExpNameOut, plist::MakeString(dir.File("Trip.mp4")));
  const std::string source = BuildPublishScript(script, job);
  EXPECT_EQ(std::nullopt, object::RunScript(&source, "copy.lua"));
  // A script that ran without its call could also end without an error, so the copied bytes are
  // the proof.
  EXPECT_EQ("movie bytes", testing_support::ReadFileOrEmpty(dir.File("incoming/Trip.mp4")));
}

}  // namespace
