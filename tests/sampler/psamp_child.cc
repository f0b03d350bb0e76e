// A process with known figures for the sampler's tests against the live system:
//   psamp_child THREADS PRIVATE_MIB SHARED_FILE SHARED_MIB CPU_MS
// burns CPU_MS of CPU time, touches PRIVATE_MIB of private memory, maps SHARED_MIB of SHARED_FILE
// shared ("-" for none) and reads every page of it, runs THREADS threads in all, then prints
// "ready CPU_US" (its CPU time so far, in microseconds) and waits to be killed.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long CpuMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

void* Wait(void*) {
  for (;;) pause();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: psamp_child THREADS PRIVATE_MIB SHARED_FILE SHARED_MIB CPU_MS\n");
    return 2;
  }
  const int threads = atoi(argv[1]);
  const size_t private_bytes = static_cast<size_t>(atoi(argv[2])) << 20;
  const char* shared_file = argv[3];
  const size_t shared_bytes = static_cast<size_t>(atoi(argv[4])) << 20;
  const long long cpu_us = atoll(argv[5]) * 1000;

  volatile unsigned long spin = 0;
  while (CpuMicroseconds() < cpu_us) spin = spin + 1;

  if (private_bytes > 0) {
    void* memory = mmap(nullptr, private_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    memset(memory, 0x5A, private_bytes);
  }
  if (strcmp(shared_file, "-") != 0) {
    const int fd = open(shared_file, O_RDONLY);
    if (fd < 0) return 1;
    void* memory = mmap(nullptr, shared_bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return 1;
    close(fd);
    const long page = sysconf(_SC_PAGESIZE);
    unsigned sum = 0;
    for (size_t at = 0; at < shared_bytes; at += page)
      sum += static_cast<volatile unsigned char*>(memory)[at];
    spin = spin + sum;
  }
  for (int i = 1; i < threads; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Wait, nullptr) != 0) return 1;
  }
  printf("ready %lld\n", CpuMicroseconds());
  fflush(stdout);
  for (;;) pause();
}
