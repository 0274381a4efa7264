// Start-up of the player's window: from constructing the main dialog (folders, settings,
// style catalogue, lists, buttons) to the window shown on the screen. Target: under
// 0.5 s. Needs a display: run under xvfb-run when there is none.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/message_sink.h"
#include "ui/main_dialog.h"

namespace {

void BM_StartUpToShownWindow(benchmark::State& state) {
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "vmp_app_bench";
  std::filesystem::create_directories(scratch);
  vmp::ScopedRecordingSink sink;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    vmp::MainWindowOptions options;
    options.programFolder = scratch.string();
    options.userFolder = (scratch / "VMP").string();
    auto window = std::make_unique<vmp::CMainDialog>(std::move(options));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) state.SkipWithError("window not exposed");
    const auto shown = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    window.reset();
  }
  std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_StartUpToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
