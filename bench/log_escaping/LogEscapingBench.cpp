// The log lines' escaping of outside text: an ordinary message, text in UTF-8, and text
// made only of bytes that need an escape, each beside a plain copy of the same bytes.
// Items are input bytes, so the rate of the control bytes gives the cost of one escape.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/runtime/EscapedText.h"

namespace {

std::string ordinaryMessage() {
  return "Wi-Fi tracker - connected to unsecured Wi-Fis: [\"Cafe Central\", \"Airport Free "
         "WiFi\"] at 192.168.1.17, status 2 (connected), reason 128";
}

std::string utf8Text() {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "Caf\xc3\xa9 M\xc3\xbcnchen \xe2\x82\xac \xf0\x9f\x98\x80 ";
  return text;
}

std::string controlBytes() {
  std::string text;
  for (int i = 0; i < 1024; ++i) text += static_cast<char>(1 + i % 8);  // none with a short form
  return text;
}

void run(benchmark::State& state, const std::string& text, bool escaping) {
  for (auto _ : state) {
    if (escaping) {
      benchmark::DoNotOptimize(platform::escapedText(text));
    } else {
      benchmark::DoNotOptimize(std::string(text));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EscapeOrdinaryMessage(benchmark::State& state) { run(state, ordinaryMessage(), true); }
void BM_CopyOrdinaryMessage(benchmark::State& state) { run(state, ordinaryMessage(), false); }
void BM_EscapeUtf8Text(benchmark::State& state) { run(state, utf8Text(), true); }
void BM_CopyUtf8Text(benchmark::State& state) { run(state, utf8Text(), false); }
void BM_EscapeControlBytes(benchmark::State& state) { run(state, controlBytes(), true); }
void BM_CopyControlBytes(benchmark::State& state) { run(state, controlBytes(), false); }
BENCHMARK(BM_EscapeOrdinaryMessage);
BENCHMARK(BM_CopyOrdinaryMessage);
BENCHMARK(BM_EscapeUtf8Text);
BENCHMARK(BM_CopyUtf8Text);
BENCHMARK(BM_EscapeControlBytes);
BENCHMARK(BM_CopyControlBytes);

}  // namespace

BENCHMARK_MAIN();
