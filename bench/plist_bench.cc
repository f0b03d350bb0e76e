// Property-list costs on the agent's two hot paths: every progress update
// builds and serialises a small message, and the job dictionary, which can
// carry a movie of many megabytes as a data block, is parsed once. The
// receive benchmarks also report the memory one frame costs the agent at
// its peak, against the body's length (peak_per_body; the reader promises
// at most 4 times the body plus 64 MiB).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "agent_link/link.h"
#include "platform/big_endian.h"
#include "platform/plist/base64.h"
#include "platform/plist/xml.h"
#include "protocol/job_keys.h"
#include "protocol/message_keys.h"

namespace {

using plist::Number;

void BM_StatusMessageBuildAndWrite(benchmark::State& state) {
  const std::string phase = protocol::kExportState;
  float progress = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto message = std::make_shared<plist::Dictionary>();
    message->Set(protocol::kStatusKey, plist::MakeString(phase));
    message->Set(protocol::kProgressKey, Number::Float32(progress));
    message->Set(protocol::kOperationKey, Number::SInt32(-1));
    std::string xml;
    if (!plist::WriteXml(*message, &xml)) state.SkipWithError("WriteXml failed");
    bytes += xml.size();
    benchmark::DoNotOptimize(xml.data());
    progress += 0.001f;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StatusMessageBuildAndWrite);

std::vector<uint8_t> MovieBytes(size_t n) {
  std::vector<uint8_t> b(n);
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (auto& byte : b) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<uint8_t>(x >> 56);
  }
  return b;
}

plist::DictionaryPtr JobDictionary() {
  auto job = std::make_shared<plist::Dictionary>();
  job->Set(protocol::kExpType, plist::MakeString(protocol::kJobTypeExport));
  job->Set(protocol::kExpNameOut,
           plist::MakeString(std::string("/tmp/out/") + protocol::kSourceNamePlaceholder + ".mov"));
  job->Set(protocol::kExpSourceName, plist::MakeString("Trip"));
  job->Set(protocol::kExpComponentType, Number::SInt32(0x73706974));
  job->Set(protocol::kExpComponentSubType, Number::SInt32(0x6d6f6f76));
  job->Set(protocol::kExpWidth, Number::SInt32(640));
  job->Set(protocol::kExpHeight, Number::SInt32(480));
  job->Set(protocol::kExpFrameRate, Number::Float32(29.97f));
  job->Set(protocol::kExpSettings, plist::MakeData(MovieBytes(512)));
  job->Set(protocol::kExpMovieIn, plist::MakeData(MovieBytes(16u << 20)));
  return job;
}

void ReadJob(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) {
    std::string error;
    plist::DictionaryPtr job = plist::ReadXmlDictionary(xml.data(), xml.size(), &error);
    if (!job) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(job.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

// The job dictionary as WriteXml lays it out: the Base64 on one line.
void BM_ReadJobDictionary16MiB(benchmark::State& state) {
  static const std::string xml = [] {
    std::string out;
    plist::WriteXml(*JobDictionary(), &out);
    return out;
  }();
  ReadJob(state, xml);
}
BENCHMARK(BM_ReadJobDictionary16MiB)->Unit(benchmark::kMillisecond);

// The same dictionary laid out as indenting writers do: one element per
// line, Base64 in lines of 68 characters behind a tab.
void BM_ReadJobDictionary16MiBIndented(benchmark::State& state) {
  static const std::string xml = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const plist::DictionaryPtr job = JobDictionary();
    for (const auto& [key, value] : job->entries()) {
      std::string one;
      plist::WriteXml(*value, &one);
      const size_t start = one.find(">\n<", one.find("<plist")) + 2, end = one.rfind("\n</plist>");
      std::string element = one.substr(start, end - start);
      if (const auto* data = plist::As<plist::Data>(value.get())) {
        std::string b64;
        plist::AppendBase64(data->bytes().data(), data->length(), &b64);
        element = "<data>\n";
        for (size_t i = 0; i < b64.size(); i += 68) {
          element += '\t';
          element.append(b64, i, 68);
          element += '\n';
        }
        element += "\t</data>";
      }
      out.append("\t<key>").append(key).append("</key>\n\t").append(element).append("\n");
    }
    out += "</dict>\n</plist>\n";
    return out;
  }();
  ReadJob(state, xml);
}
BENCHMARK(BM_ReadJobDictionary16MiBIndented)->Unit(benchmark::kMillisecond);

// Resident-set figures of this process, in bytes.
long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

// The peak resident memory above what was in use before the frame began to
// arrive: the body buffer, the reader's tree and the values together.
void ReceivePeak(benchmark::State& state, const std::string& body) {
  std::string frame(4, '\0');
  StoreBigEndian32(reinterpret_cast<uint8_t*>(frame.data()), uint32_t(body.size()));
  frame += body;
  long peak = 0;
  bool parsed = false;
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) state.SkipWithError("socketpair");
    std::thread parent([&] {
      for (size_t done = 0; done < frame.size();) {
        const ssize_t n = write(fds[1], frame.data() + done, frame.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
    });
    // Freed memory the heap still holds goes back first; then the peak
    // resets to the present resident size ("5" to clear_refs).
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusBytes("VmRSS:");
    {
      plist::DictionaryPtr job = SBRecvDictionary(fds[0], true);
      parsed = job != nullptr;
      benchmark::DoNotOptimize(job.get());
    }
    peak = StatusBytes("VmHWM:") - before;
    parent.join();
    close(fds[0]);
    close(fds[1]);
  }
  state.counters["body_MiB"] = double(body.size()) / (1 << 20);
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
  state.counters["peak_per_body"] = double(peak) / double(body.size());
  state.counters["parsed"] = parsed ? 1 : 0;
}

// The job with a 16 MiB movie inline: the Base64 text dominates.
void BM_ReceivePeakJob16MiB(benchmark::State& state) {
  std::string xml;
  plist::WriteXml(*JobDictionary(), &xml);
  ReceivePeak(state, xml);
}
BENCHMARK(BM_ReceivePeakJob16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Tiny values cost far more than their text; dense enough, a document is
// refused once it would need more than the reader allows.
std::string ManyEmptyDictionaries(size_t body_bytes) {
  std::string xml = "<plist version=\"1.0\"><dict><key>a</key><array>";
  while (xml.size() < body_bytes) xml += "<dict/>";
  return xml + "</array></dict></plist>";
}

void BM_ReceivePeakEmptyDictionaries(benchmark::State& state) {
  ReceivePeak(state, ManyEmptyDictionaries(size_t(state.range(0)) << 20));
}
BENCHMARK(BM_ReceivePeakEmptyDictionaries)->Arg(2)->Arg(56)->Iterations(1)->Unit(benchmark::kMillisecond);

// A long array of small integers as an indenting writer lays it out.
void BM_ReceivePeakIntegers(benchmark::State& state) {
  std::string xml = "<plist version=\"1.0\">\n<dict>\n<key>a</key>\n<array>\n";
  while (xml.size() < (size_t(state.range(0)) << 20)) xml += "\t<integer>12345</integer>\n";
  ReceivePeak(state, xml + "</array>\n</dict>\n</plist>\n");
}
BENCHMARK(BM_ReceivePeakIntegers)->Arg(2)->Arg(56)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
