/*
 * Plays back scripted processes and host counters through the kernel interfaces. OpenTask hands
 * out a FakeTask, whose reads mostly go through Step: it counts the read and decides from the
 * script whether the task is there, gone or failing, and only then is the figure copied out. The
 * tasks hold a pid and look the process up in the kernel's map at each read, so changes to the
 * script take effect between reads.
 */
#include "platform/kernel/fake_kernel.h"

#include <memory>

namespace kernel {

// The walk is counted even when the pid is unknown. walk_ points into the map, so the entry must
// stay in tasks until the walk is over.
ReadResult FakeRegionSource::BeginWalk(int32_t pid) {
  ++walks;
  next_ = 0;
  const auto found = tasks.find(pid);
  walk_ = found == tasks.end() ? nullptr : &found->second;
  return walk_ == nullptr ? ReadResult::kGone : ReadResult::kOk;
}

bool FakeRegionSource::NextRegion(Region* region) {
  if (walk_ == nullptr || next_ >= walk_->size()) return false;
  *region = (*walk_)[next_++];
  return true;
}

class FakeKernel::FakeTask final : public Task {
 public:
  FakeTask(FakeKernel* kernel, int32_t pid) : kernel_(kernel), pid_(pid) {}

  ReadResult Identity(TaskIdentity* identity) override {
    const ReadResult result = Step(TaskStep::kIdentity);
    if (result == ReadResult::kOk) {
      *identity = process().identity;
      // The map key wins over whatever pid the scripted identity holds.
      identity->pid = pid_;
    }
    return result;
  }
  ReadResult EffectiveUser(uint32_t* uid) override {
    const ReadResult result = Step(TaskStep::kUser);
    if (result == ReadResult::kOk) *uid = process().euid;
    return result;
  }
  // Bypasses Step, so gone_at and fail_at have no effect here, but the pid must still be in
  // processes, or at() throws.
  int32_t CpuType() override {
    ++kernel_->reads[TaskStep::kCpuType];
    return process().cputype;
  }
  ReadResult Arguments(size_t max_bytes, std::string* area) override {
    const ReadResult result = Step(TaskStep::kArguments);
    if (result == ReadResult::kOk) *area = process().arguments.substr(0, max_bytes);
    return result;
  }
  ReadResult Basic(TaskBasic* basic) override {
    const ReadResult result = Step(TaskStep::kBasic);
    if (result == ReadResult::kOk) *basic = process().basic;
    return result;
  }
  ReadResult ResidentSize(uint64_t* bytes) override {
    const ReadResult result = Step(TaskStep::kResident);
    if (result == ReadResult::kOk) *bytes = process().resident_bytes;
    return result;
  }
  ReadResult Threads(std::vector<ThreadInfo>* threads) override {
    const ReadResult result = Step(TaskStep::kThreads);
    if (result == ReadResult::kOk) *threads = process().threads;
    return result;
  }
  ReadResult PortCount(uint32_t* count) override {
    const ReadResult result = Step(TaskStep::kPorts);
    if (result == ReadResult::kOk) *count = process().ports;
    return result;
  }
  ReadResult Events(TaskEvents* events) override {
    const ReadResult result = Step(TaskStep::kEvents);
    if (result == ReadResult::kOk) *events = process().events;
    return result;
  }
  ReadResult BeginRegions() override {
    ++kernel_->walks[pid_];
    next_region_ = 0;
    // Cleared before Step so that a walk that fails to begin yields no regions, even after an
    // earlier one that succeeded.
    walking_ = false;
    const ReadResult result = Step(TaskStep::kRegions);
    walking_ = result == ReadResult::kOk;
    return result;
  }
  bool NextRegion(Region* region) override {
    // walking_ is tested first, so process() is not looked up after a failed begin. Regions are
    // not counted one by one, and gone_at is not consulted again during the walk.
    if (!walking_ || next_region_ >= process().regions.size()) return false;
    *region = process().regions[next_region_++];
    return true;
  }
  ReadResult Memory(MemoryTotals* totals) override {
    ++kernel_->memory_reads[pid_];
    const ReadResult result = Step(TaskStep::kMemory);
    if (result == ReadResult::kOk) *totals = process().memory;
    return result;
  }
  // Holds the last scripted failure; neither a later success nor kGone resets it, so it tells
  // something only right after kFailed.
  int error() const override { return error_; }

  ReadResult Step(TaskStep step) {
    ++kernel_->reads[step];
    const auto found = kernel_->processes.find(pid_);
    if (found == kernel_->processes.end()) return ReadResult::kGone;
    const FakeProcess& fake = found->second;
    // Relies on the declaration order of TaskStep: with gone_at at kBasic, kArguments still
    // succeeds while kBasic and kPorts find the task gone. kNone is the lowest value, so without
    // the first test every step would count as gone. Being gone takes precedence over a failure at
    // the same step.
    if (fake.gone_at != TaskStep::kNone && step >= fake.gone_at) return ReadResult::kGone;
    if (fake.fail_at == step) {
      error_ = fake.fail_error;
      return ReadResult::kFailed;
    }
    return ReadResult::kOk;
  }

 private:
  const FakeProcess& process() const { return kernel_->processes.at(pid_); }

  FakeKernel* kernel_;
  int32_t pid_;
  size_t next_region_ = 0;
  bool walking_ = false;
  int error_ = 0;
};

// Defined here, where FakeTask is complete, because destroying the unique_ptr to it needs the full
// type.
FakeKernel::FakeKernel() = default;
FakeKernel::~FakeKernel() = default;

bool FakeKernel::ListTasks(std::vector<int32_t>* pids, int* error) {
  pids->clear();
  if (list_error != 0) {
    *error = list_error;
    return false;
  }
  for (const auto& [pid, process] : processes) pids->push_back(pid);
  return true;
}

Task* FakeKernel::OpenTask(int32_t pid) {
  const auto found = processes.find(pid);
  // A process gone at kOpen is still listed by ListTasks, like one that ends between listing and
  // opening.
  if (found == processes.end() || found->second.gone_at == TaskStep::kOpen) return nullptr;
  // Replaces the task opened before, so an earlier pointer from OpenTask is dangling after this
  // call.
  task_ = std::make_unique<FakeTask>(this, pid);
  return task_.get();
}

namespace {
// On failure only *error is written, on success only *out.
template <typename T>
bool Deliver(int failure, int* error, T* out, const T& value) {
  if (failure != 0) {
    *error = failure;
    return false;
  }
  *out = value;
  return true;
}
}  // namespace

bool FakeKernel::PhysicalMemory(uint64_t* bytes, int* error) {
  return Deliver(physical_memory_error, error, bytes, memory_bytes);
}
bool FakeKernel::ArgumentMax(uint32_t* bytes, int* error) {
  return Deliver(argument_max_error, error, bytes, argument_max);
}
bool FakeKernel::CpuLoad(CpuTicks* ticks, int* error) { return Deliver(cpu_error, error, ticks, cpu); }
bool FakeKernel::LoadAverages(double averages[3], int* error) {
  if (load_error != 0) {
    *error = load_error;
    return false;
  }
  for (int i = 0; i < 3; ++i) averages[i] = load[i];
  return true;
}
bool FakeKernel::VmStatistics(VmCounters* counters, int* error) {
  return Deliver(vm_error, error, counters, vm);
}
bool FakeKernel::Swap(SwapUsage* usage, int* error) { return Deliver(swap_error, error, usage, swap); }
bool FakeKernel::Interfaces(std::vector<Interface>* list) {
  if (!interfaces_readable) return false;
  *list = interfaces;
  return true;
}
bool FakeKernel::MatchingServices(const std::string& class_name, std::vector<RegistryEntry>* entries) {
  entries->clear();
  if (!registry_readable) return false;
  // Another class name succeeds with an empty list, which differs from an unreadable registry.
  if (class_name == "IOBlockStorageDriver") *entries = block_drivers;
  return true;
}

}  // namespace kernel
