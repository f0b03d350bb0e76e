// upload-probe OUT [ARG]...: writes to OUT the numbers of its open
// descriptors on the first line (blank-separated, ascending), then each ARG
// on a line of its own, and exits with 0.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 2;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  std::string text;
  for (const int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  text += "\n";
  for (int i = 2; i < argc; ++i) text += std::string(argv[i]) + "\n";
  FILE* out = fopen(argv[1], "we");
  if (!out) return 2;
  fputs(text.c_str(), out);
  return fclose(out) == 0 ? 0 : 2;
}
