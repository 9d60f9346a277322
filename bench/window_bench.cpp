// What one event costs in the real window (offscreen, with a driver that
// does nothing), and where the time goes in the core operations.
//
// Reference: the shortest DMX512 packet lasts 1,204 us. The counter
// "pct_of_dmx_packet" is an event's share of it, in percent; the target is
// under 2.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <string>

#include "control/number_text.h"
#include "control/strip_bank.h"
#include "fake_strip_view.h"
#include "ui/qt/form1.h"

namespace {

constexpr double kDmxPacketSeconds = 1204e-6;

class NullDriver final : public q7341::DeviceDriver {
 public:
  void StartDevice() override {}
  void StopDevice() override {}
  void SetData(std::int32_t channel, std::int32_t level) override {
    benchmark::DoNotOptimize(channel + level);
  }
  void SetChannelCount(std::int32_t count) override { benchmark::DoNotOptimize(count); }
};

// Seconds per iteration over the packet's length, in percent: a rate of
// (iterations x packet / 100) per second, inverted.
void ShareOfDmxPacket(benchmark::State& state) {
  state.counters["pct_of_dmx_packet"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kDmxPacketSeconds / 100,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A fader moves one position: the level text is rewritten, channel and level
// are read back from the texts and SetData is made.
void BM_FaderEvent(benchmark::State& state) {
  NullDriver driver;
  q7341::Form1 form(driver);
  QScrollBar* fader = form.VScroll1(0);
  int position = 100;
  for (auto _ : state) {
    position = position == 100 ? 101 : 100;
    fader->setValue(position);
  }
  ShareOfDmxPacket(state);
}
BENCHMARK(BM_FaderEvent);

// The same, with the window shown and repainted after every move.
void BM_FaderEventAndRepaint(benchmark::State& state) {
  NullDriver driver;
  q7341::Form1 form(driver);
  form.show();
  QApplication::processEvents();
  QScrollBar* fader = form.VScroll1(0);
  int position = 100;
  for (auto _ : state) {
    position = position == 100 ? 101 : 100;
    fader->setValue(position);
    QApplication::processEvents();
  }
  ShareOfDmxPacket(state);
}
BENCHMARK(BM_FaderEventAndRepaint);

// An accepted start address: four channel texts and SetChannelCount.
void BM_StartAddressEdit(benchmark::State& state) {
  NullDriver driver;
  q7341::Form1 form(driver);
  QLineEdit* box = form.Text1();
  const QString texts[] = {QStringLiteral("9"), QStringLiteral("10")};
  int i = 0;
  for (auto _ : state) box->setText(texts[i++ & 1]);
  ShareOfDmxPacket(state);
}
BENCHMARK(BM_StartAddressEdit);

void BM_SendStripLevel(benchmark::State& state) {
  q7341::testing::FakeStripView view;
  NullDriver driver;
  q7341::StripBank bank(view, driver);
  for (auto _ : state) {
    view.positions[0] = static_cast<std::int16_t>(view.positions[0] == 100 ? 101 : 100);
    bank.SendStripLevel(0);
  }
}
BENCHMARK(BM_SendStripLevel);

void BM_ApplyStartAddress(benchmark::State& state) {
  q7341::testing::FakeStripView view;
  NullDriver driver;
  q7341::StripBank bank(view, driver);
  view.start_address = "509";
  for (auto _ : state) {
    bank.ApplyStartAddress();
    view.channel_writes.clear();
  }
}
BENCHMARK(BM_ApplyStartAddress);

void BM_NumberFromText(benchmark::State& state, const char* text) {
  for (auto _ : state) benchmark::DoNotOptimize(q7341::NumberFromText(text));
}
BENCHMARK_CAPTURE(BM_NumberFromText, level_text, " 255");
BENCHMARK_CAPTURE(BM_NumberFromText, start_address, "509.7");
BENCHMARK_CAPTURE(BM_NumberFromText, hexadecimal, "&H1F7");

// Cost against text length: digits (read whole) and junk (read to the first
// character), up to the box's longest text.
void BM_NumberFromTextDigits(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), '7');
  for (auto _ : state) benchmark::DoNotOptimize(q7341::NumberFromText(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NumberFromTextDigits)->RangeMultiplier(8)->Range(8, 32767)->Complexity();

void BM_NumberFromTextBlanks(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)), ' ');
  text.back() = '7';
  for (auto _ : state) benchmark::DoNotOptimize(q7341::NumberFromText(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NumberFromTextBlanks)->RangeMultiplier(8)->Range(8, 32767)->Complexity();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
