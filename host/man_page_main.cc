// Writes movie-export's manual page (roff) to standard output; run by the
// build, so that the page installed is the --help text of that build.
#include <cstdio>

#include "host/help_text.h"
#include "host/man_page.h"

int main(int argc, char** argv) {
  const char* date = argc > 1 ? argv[1] : "2026-01-01";
  const std::string page = host::ManPageFromHelp(host::HelpText(), "movie-export", date);
  return fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
