// The manual page of movie-export, made from the same text as --help so
// the two never differ.
#ifndef MOVIE_EXPORT_MAN_PAGE_H_
#define MOVIE_EXPORT_MAN_PAGE_H_

#include <string>

namespace movie_export {

/// Turns a manual laid out as HelpText() is into a roff page for man(7):
/// a line of capitals at the left margin is a section heading; in SYNOPSIS
/// and EXAMPLES every line stands as written; in OPTIONS an indented line
/// that starts with "-" names an option; elsewhere an indented line whose first word is
/// followed by two or more spaces is a tag with its text (EXIT STATUS),
/// lines indented further are the body of the tag above them, lines
/// indented past the body are kept as written, and a blank line ends a
/// paragraph. `date` is the page's date (YYYY-MM-DD); `version`, when
/// given, follows the name in the page's footer.
std::string ManPageFromHelp(const std::string& help, const std::string& name, const std::string& date,
                            const std::string& version = std::string());

}  // namespace movie_export

#endif  // MOVIE_EXPORT_MAN_PAGE_H_
