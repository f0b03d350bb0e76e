#include "host/error_text.h"

#include <string.h>

namespace host {
namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Status codes of the media layer and of the agent's own checks.
constexpr CodeText kStatusCodes[] = {
    {-36, "a file could not be read or written (disk full or I/O error)"},
    {-43, "the output's directory does not exist"},
    {-50, "a parameter is missing or unusable"},
    {-54, "permission denied on the output"},
    {-108, "out of memory"},
    {-128, "cancelled"},
    {-2000, "a referenced media file is missing or is not a local file"},
    {-2010, "the movie has nothing this format can hold"},
    {-2026, "a user-data item was not found"},
    {-2048, "the input is not a movie that can be read"},
    {-8960, "the encoder failed"},
};

// Exit statuses of the agent, as the low 8 bits of its negative codes.
constexpr CodeText kExitStatuses[] = {
    {0, "the agent ended normally"},
    {255, "the agent was started with a wrong command line"},
    {254, "the agent could not connect to movie-export"},
    {253, "the agent lost its link to movie-export"},
    {252, "the agent could not encode a message to movie-export"},
    {251, "the agent could not send to movie-export"},
};

}  // namespace

std::string StatusCodeText(int32_t code) {
  for (const CodeText& c : kStatusCodes) {
    if (c.code == code) return c.text;
  }
  if (code > 0) return "a publish command ended with exit status " + std::to_string(code);
  return "unknown error";
}

std::string AgentExitText(int exit_status) {
  for (const CodeText& c : kExitStatuses) {
    if (c.code == exit_status) return c.text;
  }
  if (exit_status > 128 && exit_status < 128 + 65) {
    const int signal_number = exit_status - 128;
    const char* name = sigabbrev_np(signal_number);
    return "the agent was killed by signal " + std::to_string(signal_number) +
           (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  if (exit_status < 0) return "the agent could not be started";
  return "the agent ended with an unexpected exit status";
}

std::string JobErrorLine(const std::string& what, int32_t code, const std::string& words) {
  return what + " failed: " + (words.empty() ? StatusCodeText(code) : words) + " (" + std::to_string(code) +
         ")";
}

std::string AgentErrorLine(const std::string& what, int exit_status) {
  return what + " failed: " + AgentExitText(exit_status) + " (exit status " + std::to_string(exit_status) +
         ")";
}

}  // namespace host
