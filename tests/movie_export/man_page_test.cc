#include "movie_export/man_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "movie_export/help_text.h"
#include "sampler/psamp_help.h"
#include "tests/support/temp_dir.h"

namespace {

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

// A page made from a real manual renders without a warning.
void ExpectRendersCleanly(const std::string& name, const std::string& help) {
  testing_support::TempDir dir;
  const std::string page = dir.File(name + ".1");
  ASSERT_TRUE(testing_support::WriteFile(page, movie_export::ManPageFromHelp(help, name, "2026-12-24")));
  const std::string warnings = dir.File("warnings");
  ASSERT_EQ(0, std::system(("groff -man -ww -z " + page + " 2>" + warnings).c_str()));
  EXPECT_EQ("", testing_support::ReadFileOrEmpty(warnings));
  const std::string text = dir.File("text");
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
    ExpectRendersCleanly("movie-export", movie_export::HelpText());
  }
  {
    SCOPED_TRACE("psamp");
    ExpectRendersCleanly("psamp", psamp_command::PsampHelpText());
  }
}

}  // namespace
