// Writes the manual page (roff) of one of our commands to standard output;
// run by the build, so that the page installed is the --help text of that
// build. Usage: manpage movie-export|psamp DATE VERSION
#include <cstdio>
#include <cstring>
#include <string>

#include "movie_export/help_text.h"
#include "movie_export/man_page.h"
#include "sampler/psamp_help.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: manpage movie-export|psamp DATE VERSION\n", stderr);
    return 2;
  }
  std::string help;
  if (strcmp(argv[1], "movie-export") == 0) {
    help = movie_export::HelpText();
  } else if (strcmp(argv[1], "psamp") == 0) {
    help = psamp_command::PsampHelpText();
  } else {
    fprintf(stderr, "manpage: no manual for %s\n", argv[1]);
    return 2;
  }
  const std::string page = movie_export::ManPageFromHelp(help, argv[1], argv[2], argv[3]);
  return fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
