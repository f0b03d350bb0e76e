// Start, stop and the system-wide figures of a sample.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sampler/libpsamp_fixture.h"

namespace libpsamp_testing {
namespace {

// Feeds the sampler host figures from a fake kernel and checks what one or more calls to
// libpsamp_sample leave in the shared tsamp record. Many figures come in three forms: the current
// one, the previous sample's (p_) and the starting one (b_), so tests change the kernel between
// samples and compare them. A true return value means failure, with a message sent through the
// callback given to libpsamp_init. The last test starts and stops the sampler itself, because it
// needs the start to fail.
plist::DictionaryPtr DriverProperties(int64_t read_ops, int64_t read_bytes, int64_t write_ops,
                                      int64_t write_bytes) {
  auto statistics = std::make_shared<plist::Dictionary>();
  statistics->Set("Operations (Read)", plist::Number::SInt64(read_ops));
  statistics->Set("Bytes (Read)", plist::Number::SInt64(read_bytes));
  // Write operations are stored as a 32-bit number and the other figures as 64-bit ones, so the
  // reader has to accept both widths.
  statistics->Set("Operations (Write)", plist::Number::SInt32(static_cast<int32_t>(write_ops)));
  statistics->Set("Bytes (Write)", plist::Number::SInt64(write_bytes));
  auto properties = std::make_shared<plist::Dictionary>();
  properties->Set("Statistics", statistics);
  return properties;
}

kernel::Interface Link(int32_t type, uint64_t packets) {
  kernel::Interface interface;
  interface.type = type;
  interface.ipackets = packets;
  // Each counter gets its own multiple, so that a mix-up shows: 10 packets give 20 packets out,
  // 1000 bytes in and 2000 bytes out.
  interface.opackets = 2 * packets;
  interface.ibytes = 100 * packets;
  interface.obytes = 200 * packets;
  return interface;
}

TEST_F(LibpsampTest, FirstAndSecondSample) {
  kernel_.cpu = {100, 50, 1000, 5};
  kernel_.vm.free_count = 77;
  kernel_.interfaces = {Link(kernel::kInterfaceEthernet, 10)};
  kernel_.block_drivers = {{true, DriverProperties(1, 512, 2, 1024)}};
  kernel_.processes[1] = Process("init");
  // The sampler is already running at this point, so it is stopped and started again to take its
  // starting ticks from the values set above.
  libpsamp_fini();
  ASSERT_FALSE(libpsamp_init(KeepMessage, &messages_));
  const struct tsamp* t = libpsamp_tsamp();
  EXPECT_EQ(t->seq, 0u);
  EXPECT_EQ(t->memsize, kernel_.memory_bytes);
  EXPECT_EQ(t->pagesize, 4096u);

  kernel_.cpu = {150, 60, 1100, 5};
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(t->seq, 1u);
  // With no earlier sample, the previous and starting times equal this sample's own. CPU ticks
  // differ: their start was read by libpsamp_init, so the first sample already shows 150 - 100 =
  // 50 user ticks.
  EXPECT_EQ(t->time.tv_sec, t->b_time.tv_sec);
  EXPECT_EQ(t->time.tv_usec, t->b_time.tv_usec);
  EXPECT_EQ(t->p_time.tv_usec, t->b_time.tv_usec);
  EXPECT_EQ(t->b_cpu.cpu_ticks[LIBPSAMP_CPU_USER], 100u) << "ticks at start";
  EXPECT_EQ(t->p_cpu.cpu_ticks[LIBPSAMP_CPU_USER], 100u);
  EXPECT_EQ(t->cpu.cpu_ticks[LIBPSAMP_CPU_USER], 150u);
  EXPECT_EQ(t->cpu.cpu_ticks[LIBPSAMP_CPU_IDLE], 1100u);
  EXPECT_EQ(t->vm_stat.free_count, 77u);
  EXPECT_EQ(t->b_vm_stat.free_count, 77u);
  EXPECT_EQ(t->p_vm_stat.free_count, 77u);
  EXPECT_TRUE(t->purgeable_is_valid);
  EXPECT_EQ(t->net_ipackets, 10u);
  EXPECT_EQ(t->b_net_obytes, 2000u);
  EXPECT_EQ(t->p_net_ibytes, 1000u);
  EXPECT_EQ(t->disk_rbytes, 512u);
  EXPECT_EQ(t->b_disk_wops, 2u);
  EXPECT_EQ(t->p_disk_wbytes, 1024u);
  EXPECT_FLOAT_EQ(t->loadavg[1], 0.25f);
  // The next sample overwrites the record behind `t`, so the time is copied for the later
  // comparison.
  const libpsamp_timeval first_time = t->time;

  kernel_.cpu = {170, 61, 1200, 6};
  kernel_.vm.free_count = 80;
  kernel_.interfaces = {Link(kernel::kInterfaceEthernet, 15)};
  kernel_.block_drivers = {{true, DriverProperties(3, 1536, 2, 1024)}};
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(t->seq, 2u);
  EXPECT_EQ(t->p_time.tv_sec, first_time.tv_sec);
  EXPECT_EQ(t->p_time.tv_usec, first_time.tv_usec);
  // The previous figure moves on to 150 while the starting one stays at 100. With 170 now, that
  // makes 20 user ticks since the last sample and 70 since the start.
  EXPECT_EQ(t->p_cpu.cpu_ticks[LIBPSAMP_CPU_USER], 150u);
  EXPECT_EQ(t->b_cpu.cpu_ticks[LIBPSAMP_CPU_USER], 100u);
  EXPECT_EQ(t->p_vm_stat.free_count, 77u);
  EXPECT_EQ(t->b_vm_stat.free_count, 77u);
  EXPECT_EQ(t->net_ipackets, 15u);
  EXPECT_EQ(t->p_net_ipackets, 10u);
  EXPECT_EQ(t->b_net_ipackets, 10u);
  EXPECT_EQ(t->disk_rops, 3u);
  EXPECT_EQ(t->p_disk_rops, 1u);
  EXPECT_EQ(messages_, std::vector<std::string>{});
}

TEST_F(LibpsampTest, SetInterval) {
  EXPECT_TRUE(libpsamp_set_interval(0));
  // 0 and 100 are both refused and leave the interval at 1, while 99 is accepted.
  EXPECT_TRUE(libpsamp_set_interval(100));
  EXPECT_EQ(interval, 1u);
  EXPECT_FALSE(libpsamp_set_interval(99));
  EXPECT_EQ(interval, 99u);
}

TEST_F(LibpsampTest, TheFrameworkScanRunsEveryIntervalthSample) {
  kernel_.self_regions.tasks[kernel::kSelf] = {
      Region(0x80000000, 0x1000, SM_COW, 1, 1, 2),                 // below the first range
      Region(0x90000000, 0x4000, SM_COW, 1, 2, 3),                 // read-only
      Region(0x90004000, 0x2000, SM_SHARED, 0, 2, 2),              // code
      Region(0x90006000, 0x1000, SM_PRIVATE, 1, 0),                // neither shared nor copied
      Region(0x00007FFF60000000, 0x3000, SM_TRUESHARED, 0, 3, 2),  // writable
  };
  // The maximum protection decides the kind of region: read alone counts as read-only, execute
  // makes it code and write makes it data.
  kernel_.self_regions.tasks[kernel::kSelf][1].max_protection = kernel::kProtRead;
  kernel_.self_regions.tasks[kernel::kSelf][2].max_protection = kernel::kProtRead | kernel::kProtExecute;
  kernel_.self_regions.tasks[kernel::kSelf][4].max_protection = kernel::kProtRead | kernel::kProtWrite;
  kernel::FakeProcess process = Process("p");
  process.regions = {Region(0x90000000, 0x4000, SM_COW, 2, 0, 3)};
  kernel_.processes[1] = process;
  ASSERT_FALSE(libpsamp_set_interval(3));
  std::vector<uint32_t> scanned;
  for (uint32_t sample = 1; sample <= 7; ++sample) {
    // A changed walk count shows that this sample scanned the regions. The figures below are
    // checked in every round, so a sample without a scan must keep those of the last one. With an
    // interval of 3, the scans fall on samples 1, 4 and 7.
    const int walks = kernel_.self_regions.walks;
    ASSERT_FALSE(libpsamp_sample(true, true));
    if (kernel_.self_regions.walks != walks) scanned.push_back(sample);
    const struct tsamp* t = libpsamp_tsamp();
    // The region at 0x80000000 is left out, and the other four add up to 0xA000 bytes.
    EXPECT_EQ(t->fw_vsize, 0x4000u + 0x2000 + 0x1000 + 0x3000);
    EXPECT_EQ(t->fw_code_count, 1u);
    EXPECT_EQ(t->fw_code, 2 * 4096u);
    EXPECT_EQ(t->fw_readonly, 3 * 4096u);
    EXPECT_EQ(t->fw_data, 3 * 4096u);
    EXPECT_EQ(t->fw_private, 2 * 4096u);
  }
  EXPECT_EQ(scanned, (std::vector<uint32_t>{1, 4, 7}));
}

TEST_F(LibpsampTest, HostVariants) {
  // No swap, fewer virtual-memory counters, no block-storage drivers.
  kernel_.swap_error = ENOENT;
  // A count of 13 stops short of the purgeable counters, so the 9s set next must not show: both
  // read 0 and the valid flag is off, while free_count still comes through.
  kernel_.vm.count = 13;
  kernel_.vm.purgeable_count = 9;
  kernel_.vm.purges = 9;
  kernel_.vm.free_count = 5;
  ASSERT_FALSE(libpsamp_sample(false, false));
  const struct tsamp* t = libpsamp_tsamp();
  // ENOENT only marks the swap figures as not valid. EIO from the same call makes the sample fail,
  // as the failure cases further down show.
  EXPECT_FALSE(t->xsu_is_valid);
  EXPECT_FALSE(t->purgeable_is_valid);
  EXPECT_EQ(t->vm_stat.purgeable_count, 0u);
  EXPECT_EQ(t->vm_stat.purges, 0u);
  EXPECT_EQ(t->vm_stat.free_count, 5u);
  EXPECT_EQ(t->disk_rops + t->disk_wops + t->disk_rbytes + t->disk_wbytes, 0u);
  EXPECT_EQ(messages_, std::vector<std::string>{});

  kernel_.swap_error = 0;
  kernel_.swap.total_bytes = 1 << 30;
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_TRUE(t->xsu_is_valid);
  EXPECT_EQ(t->xsu.xsu_total, 1u << 30);
}

TEST_F(LibpsampTest, PointToPointLinksCountUntilAnEthernetLinkIsSeen) {
  kernel_.interfaces = {Link(kernel::kInterfaceLoopback, 1000), Link(kernel::kInterfacePointToPoint, 1),
                        Link(kernel::kInterfaceEthernet, 10), Link(71, 100)};
  ASSERT_FALSE(libpsamp_sample(false, false));
  // 1 + 10 + 100 = 111; the loopback link's 1000 is left out. The point-to-point link stands
  // before the Ethernet one in the list, so it is counted before the flag is set. The next sample
  // leaves it out and gives 110.
  EXPECT_EQ(libpsamp_tsamp()->net_ipackets, 111u);
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(libpsamp_tsamp()->net_ipackets, 110u) << "the flag holds in later samples";
  // An unreadable interface list is no failure: the sample succeeds with zero packets, and the
  // previous figure stays at 110.
  kernel_.interfaces_readable = false;
  ASSERT_FALSE(libpsamp_sample(false, false));
  EXPECT_EQ(libpsamp_tsamp()->net_ipackets, 0u);
  EXPECT_EQ(libpsamp_tsamp()->p_net_ipackets, 110u);
}

TEST_F(LibpsampTest, FailuresAreReportedThroughTheCallback) {
  struct Case {
    const char* name;
    // Points to the error number to set in the fake kernel. The registry has a readable flag
    // instead, so each case fills in one of the two pointers and leaves the other null.
    int kernel::FakeKernel::*error;
    bool* readable;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"load", &kernel::FakeKernel::load_error, nullptr,
       "libpsamp_p_loadavg_update(): Error in getloadavg(): Input/output error"},
      {"cpu", &kernel::FakeKernel::cpu_error, nullptr, "Error in host_statistics(): Input/output error"},
      {"vm", &kernel::FakeKernel::vm_error, nullptr, "Error in host_statistics(): Input/output error"},
      {"swap", &kernel::FakeKernel::swap_error, nullptr, "Error in sysctl(VM_SWAPUSAGE): Input/output error"},
      {"registry", nullptr, &kernel_.registry_readable, "Error in IOServiceGetMatchingServices()"},
  };
  for (const Case& c : cases) {
    // The cpu and vm cases expect the same message, so the name is needed to tell which one
    // failed.
    SCOPED_TRACE(c.name);
    messages_.clear();
    if (c.error != nullptr) kernel_.*c.error = EIO;
    if (c.readable != nullptr) *c.readable = false;
    EXPECT_TRUE(libpsamp_sample(false, false));
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    // Each fault is undone before the next case, so that only one is active and exactly one
    // message arrives.
    if (c.error != nullptr) kernel_.*c.error = 0;
    if (c.readable != nullptr) *c.readable = true;
  }
  messages_.clear();
  // The registry itself can be read here, but its one driver cannot give its properties, which has
  // a message of its own.
  kernel_.block_drivers = {{false, nullptr}};
  EXPECT_TRUE(libpsamp_sample(false, false));
  EXPECT_EQ(messages_, std::vector<std::string>{"Error in IORegistryEntryCreateRCProperties()"});
}

TEST(LibpsampStartTest, StartFailures) {
  kernel::FakeKernel fake;
  // The earlier kernel is kept and put back at the end, because `fake` is a local variable and
  // must not stay installed after the test returns.
  kernel::Kernel* previous = LibpsampSetKernel(&fake);
  std::vector<std::string> messages;
  fake.physical_memory_error = EPERM;
  EXPECT_TRUE(libpsamp_init(KeepMessage, &messages));
  EXPECT_EQ(messages,
            std::vector<std::string>{"libpsamp_init(): Error in sysctl(): Operation not permitted"});
  // Stopping follows a failed start too, before the next start is tried.
  libpsamp_fini();
  fake.physical_memory_error = 0;
  fake.cpu_error = EIO;
  messages.clear();
  // Memory size can be read now, so the start gets as far as the CPU ticks and fails there.
  EXPECT_TRUE(libpsamp_init(KeepMessage, &messages));
  EXPECT_EQ(messages, std::vector<std::string>{"Error in host_statistics(): Input/output error"});
  libpsamp_fini();
  fake.cpu_error = 0;
  EXPECT_FALSE(libpsamp_init(nullptr, nullptr)) << "no callback: messages are dropped";
  // A null callback is replaced by libpsamp_p_print, not stored as null.
  EXPECT_EQ(libpsamp_print, libpsamp_p_print);
  libpsamp_fini();
  LibpsampSetKernel(previous);
}

}  // namespace
}  // namespace libpsamp_testing
