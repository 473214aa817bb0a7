// Reading a long transcript into caption cues: 20,000 elements of the "transcription" form, each with its
// offsets, its text and four per-token entries (the shape a long take's transcript has), beside a plain
// nlohmann-json parse of the same bytes into its tree, the usual way such a file is read.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kestro/project/captions/transcription.hpp"

#ifdef KESTRO_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

const std::string& long_transcript() {
  static const std::string text = [] {
    std::string out = R"({"systeminfo":"AVX = 1 | NEON = 0","model":{"type":"base"},"transcription":[)";
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t from = static_cast<std::uint64_t>(i) * 1800;
      const std::string f = std::to_string(from);
      const std::string t = std::to_string(from + 1700);
      if (i > 0) out += ',';
      out += "\n  {\"timestamps\":{\"from\":\"00:00:00,000\",\"to\":\"00:00:01,700\"},\"offsets\":{\"from\":" + f +
             ",\"to\":" + t + "},\"text\":\" So here we open the settings, line " + std::to_string(i) +
             "\",\"tokens\":[";
      for (int k = 0; k < 4; ++k) {
        if (k > 0) out += ',';
        out += "{\"text\":\" word\",\"timestamps\":{\"from\":\"00:00:00,000\",\"to\":\"00:00:00,400\"},"
               "\"offsets\":{\"from\":" + std::to_string(from + 400 * k) + ",\"to\":" +
               std::to_string(from + 400 * k + 400) + "},\"id\":" + std::to_string(1000 + k) +
               ",\"p\":0.93125,\"t_dtw\":-1}";
      }
      out += "]}";
    }
    out += "\n]}";
    return out;
  }();
  return text;
}

void BM_CuesFromTranscript(benchmark::State& state) {
  const std::string& text = long_transcript();
  for (auto _ : state) {
    auto cues = kestro::project::cues_from_whisper_json(text);
    if (!cues || cues->size() != 20000) state.SkipWithError("the transcript did not read");
    benchmark::DoNotOptimize(cues);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CuesFromTranscript)->Unit(benchmark::kMillisecond);

#ifdef KESTRO_HAVE_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = long_transcript();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
