// Encoding a 60-byte download address at level M with automatic version and mask, with
// our CQrEncoder and, side by side, with libqrencode on the same text. After the runs the
// ratio of the two times is printed (goal: ours at least 2x as fast).
//
//   Vmp/EncodeAddress        CQrEncoder::Encode(1, 0, true, -1, text, 0)
//   QrEncode/EncodeAddress   QRcode_encodeString(text, 0, QR_ECLEVEL_M, QR_MODE_8, 1)
#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "transfer/qr_encoder.h"

namespace {

// 60 bytes, the shape of a transfer server's reply.
constexpr const char* kAddress = "http://192.168.1.20:8080/d/3f9a0c1be47d5a2690c8e1f4b7d3a.mid";
static_assert(std::char_traits<char>::length(kAddress) == 60);

void VmpEncode(benchmark::State& state) {
  auto qr = std::make_unique<vmp::CQrEncoder>();
  for (auto _ : state) {
    const bool ok = qr->Encode(1, 0, true, -1, kAddress, 0);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(qr->modules[0][0]);
  }
  state.counters["version"] = qr->version;
}

void QrEncode(benchmark::State& state) {
  int version = 0;
  for (auto _ : state) {
    QRcode* code = QRcode_encodeString(kAddress, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    benchmark::DoNotOptimize(code);
    if (code) {
      version = code->version;
      QRcode_free(code);
    }
  }
  state.counters["version"] = version;
}

BENCHMARK(VmpEncode)->Name("Vmp/EncodeAddress")->Unit(benchmark::kMicrosecond);
BENCHMARK(QrEncode)->Name("QrEncode/EncodeAddress")->Unit(benchmark::kMicrosecond);

// The console report, keeping each run's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      const double n = static_cast<double>(r.iterations);
      seconds_[r.run_name.function_name] = {r.real_accumulated_time / n, r.cpu_accumulated_time / n};
    }
  }
  // Wall and processor seconds per encoding, the last repetition of each benchmark.
  std::map<std::string, std::pair<double, double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.seconds_.find("Vmp/EncodeAddress");
  const auto theirs = reporter.seconds_.find("QrEncode/EncodeAddress");
  if (ours != reporter.seconds_.end() && theirs != reporter.seconds_.end() && ours->second.first > 0 &&
      ours->second.second > 0) {
    const auto [ourWall, ourCpu] = ours->second;
    const auto [theirWall, theirCpu] = theirs->second;
    // On a busy machine the processor time is the fairer figure.
    std::printf("QR encode, 60-byte address at level M: ours %.1f us (cpu %.1f), libqrencode %.1f us (cpu %.1f); "
                "ratio %.2fx wall, %.2fx cpu (goal 2x)\n",
                ourWall * 1e6, ourCpu * 1e6, theirWall * 1e6, theirCpu * 1e6, theirWall / ourWall, theirCpu / ourCpu);
  }
  benchmark::Shutdown();
  return 0;
}
