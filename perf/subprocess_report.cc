// The resource usage of the agent's child processes, from one sample of
// the process sampler: per child and in total, stored in a collector or
// printed.
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "perf/perf_collector.h"
#include "perf/results_keys.h"
#include "sampler/libpsamp.h"

namespace {

/// The figures of one process, or their totals. Counts wrap at 32 bits.
struct Usage {
  double cpu_s = 0;
  uint32_t threads = 0, ports = 0, regions = 0;
  uint64_t resident_private = 0, resident_shared = 0, resident = 0, virtual_size = 0;

  void Add(const Usage& u) {
    cpu_s += u.cpu_s;
    threads += u.threads;
    ports += u.ports;
    regions += u.regions;
    resident_private += u.resident_private;
    resident_shared += u.resident_shared;
    resident += u.resident;
    virtual_size += u.virtual_size;
  }
};

Usage UsageOf(const psamp& p) {
  Usage u;
  // Seconds and microseconds become one figure: 2 s and 500000 µs give 2.5.
  u.cpu_s = static_cast<double>(p.total_time.tv_sec) + static_cast<double>(p.total_time.tv_usec) / 1000000.0;
  u.threads = p.th;
  u.ports = p.prt;
  u.regions = p.reg;
  u.resident_private = p.rprvt;
  u.resident_shared = p.rshrd;
  u.resident = p.rsize;
  u.virtual_size = p.vsize;
  return u;
}

// Stores the figures under name + suffix, in the results file's order.
void Store(ZRPerfCollector* c, const std::string& name, const Usage& u) {
  // The keys are built from the name alone, so two children running the same command write to the
  // same keys; the totals still count both.
  c->setLongTestValueForKey(static_cast<int32_t>(u.threads), name + perf::kThreadsSuffix);
  c->setLongTestValueForKey(static_cast<int32_t>(u.ports), name + perf::kPortsSuffix);
  c->setLongTestValueForKey(static_cast<int32_t>(u.regions), name + perf::kRegionsSuffix);
  c->setLongLongTestValueForKey(static_cast<int64_t>(u.resident_private),
                                name + perf::kResidentPrivateSuffix);
  c->setLongLongTestValueForKey(static_cast<int64_t>(u.resident_shared), name + perf::kResidentSharedSuffix);
  c->setLongLongTestValueForKey(static_cast<int64_t>(u.resident), name + perf::kResidentSuffix);
  c->setLongLongTestValueForKey(static_cast<int64_t>(u.virtual_size), name + perf::kVirtualSizeSuffix);
  c->setDoubleTestValueForKey(u.cpu_s, name + perf::kCpuSuffix);
}

// Prints one figure per line, with the same suffixes as the stored keys but with the CPU time
// first instead of last.
void Print(const char* name, const Usage& u) {
  printf(
      "%s_CPU: %lf\n%s_#TH: %u\n%s_#PRTS: %u\n%s_#MREGS: %u\n%s_RPRVT: %llu\n%s_RSHRD: %llu\n%s_RSIZE: %llu\n"
      "%s_VSIZE: %llu\n",
      name, u.cpu_s, name, u.threads, name, u.ports, name, u.regions, name,
      static_cast<unsigned long long>(u.resident_private), name,
      static_cast<unsigned long long>(u.resident_shared), name, static_cast<unsigned long long>(u.resident),
      name, static_cast<unsigned long long>(u.virtual_size));
}

}  // namespace

int errorprintf(void*, const char* format, ...) {
  fputs("<Error>", stderr);
  va_list args;
  va_start(args, format);
  const int n = vfprintf(stderr, format, args);
  va_end(args);
  fputs("</Error>\n", stderr);
  return n;
}

// Takes one sample, walks its processes once, and reports each child as it is met while adding it
// to the totals, which come last. Failures are reported on standard error only when there is no
// collector; with one, the function returns and stores nothing.
void ZRPerfCollector::collectSubProcessResourceUsageForPerfCollector(ZRPerfCollector* collector) {
  // A nonzero result means failure, here and from the sampling call. After a failed start there is
  // nothing to finish, whereas each later way out calls libpsamp_fini.
  if (libpsamp_init(collector ? nullptr : errorprintf, nullptr)) {
    if (!collector) fputs("error: could not initialize libpsamp...\n", stderr);
    return;
  }
  if (libpsamp_sample(true, true)) {
    if (!collector) fputs("error: libpsamp could not sample...\n", stderr);
    libpsamp_fini();
    return;
  }
  const pid_t self = getpid();
  Usage totals;
  while (const psamp* p = libpsamp_piterate()) {
    // Only direct children count. A grandchild is left out unless its parent has exited and this
    // process has become its parent, as happens when it is the subreaper (task_log.cc).
    if (p->ppid != self) continue;
    // The figures are copied out of the sampler's record before the next step of the iteration.
    const Usage u = UsageOf(*p);
    totals.Add(u);
    if (collector) {
      Store(collector, p->command ? p->command : "", u);
    } else {
      Print(p->command ? p->command : "", u);
    }
  }
  if (collector) {
    // Written even when no child was found, with every figure zero, so a reader can tell an empty
    // report from a failed one.
    Store(collector, perf::kSubProcessesName, totals);
  } else {
    // The printed name differs from the stored one, "SubProcesses", in the case of one letter; a
    // search for one does not find the other.
    Print("Subprocesses", totals);
  }
  libpsamp_fini();
}
