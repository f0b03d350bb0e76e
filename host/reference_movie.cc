#include "host/reference_movie.h"

#include <cstdio>

namespace host {
namespace {

// Seconds in the shortest decimal form that keeps microseconds.
std::string Seconds(double s) {
  char text[64];
  snprintf(text, sizeof text, "%.6f", s);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> ReferenceMovieText(const std::string& absolute_path, std::optional<double> in_s,
                                              std::optional<double> out_s) {
  if (absolute_path.empty() || absolute_path[0] != '/') return std::nullopt;
  std::string quoted = "'";
  for (char c : absolute_path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  std::string text = "ffconcat version 1.0\nfile " + quoted + "\n";
  if (in_s) text += "inpoint " + Seconds(*in_s) + "\n";
  if (out_s) text += "outpoint " + Seconds(*out_s) + "\n";
  return text;
}

}  // namespace host
