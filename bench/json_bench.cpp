// Reading and writing a catalog-sized document (about 5 MB) through records, beside a general
// JSON library's parse and dump of the same bytes, and simdjson's parse as the practical limit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"

#ifdef KESTRO_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef KESTRO_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// Every field of the nested look is declared defaulted, while Entry below mixes required,
// defaulted and optional fields, so reading the catalog goes through each kind of field
// description the record codec offers.
struct Look {
  std::string shape = "circle";
  float border_width = 0.0f;
  std::string border_color = "#ffffff";
  double zoom = 1.0;
  static constexpr std::string_view json_name = "Look";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{defaulted("shape", &Look::shape), defaulted("border_width", &Look::border_width),
                      defaulted("border_color", &Look::border_color), defaulted("zoom", &Look::zoom)};
  }
};

struct Entry {
  std::string path;
  std::string title;
  std::uint64_t created_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string scene = "screen";
  std::vector<std::string> tags;
  std::optional<std::string> folder;
  bool favourite = false;
  std::vector<Look> looks;
  std::map<std::string, std::string> meta;
  static constexpr std::string_view json_name = "Entry";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("path", &Entry::path),           required("title", &Entry::title),
                      required("created_ms", &Entry::created_ms), defaulted("duration_ms", &Entry::duration_ms),
                      defaulted("scene", &Entry::scene),          defaulted("tags", &Entry::tags),
                      optional("folder", &Entry::folder),         defaulted("favourite", &Entry::favourite),
                      defaulted("looks", &Entry::looks),          defaulted("meta", &Entry::meta)};
  }
};

// The top-level record: `library` holds the 7,000 entries built by sample(), `folders` the 40
// folder names that a quarter of the entries point at.
struct Catalog {
  std::uint64_t seq = 0;
  std::vector<Entry> library;
  std::vector<std::string> folders;
  static constexpr std::string_view json_name = "Catalog";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{defaulted("seq", &Catalog::seq), defaulted("library", &Catalog::library),
                      defaulted("folders", &Catalog::folders)};
  }
};

// The catalog is built once, on the first call, as a function-local static, so building it is
// never timed. The loop stops on the size, not on `i`, and each entry varies with `i`: for i = 12,
// 12 % 3 == 0 gives scene "camera", 12 % 4 == 0 sets folder "folder-12", and 12 % 7 != 0 leaves
// favourite false.
const Catalog& sample() {
  static const Catalog catalog = [] {
    Catalog c;
    c.seq = 1'000'000;
    for (int i = 0; c.library.size() < 7000; ++i) {
      Entry e;
      e.path = "/home/user/Videos/Kestrova/take-" + std::to_string(1700000000 + i) + ".mp4";
      // Titles carry a non-ASCII dash and embedded double quotes, and the tags carry accented
      // letters, so the writer must escape quotes and the reader must take multi-byte UTF-8 in
      // every entry.
      e.title = "Demo of the new editor — part " + std::to_string(i) + " \"draft\"";
      e.created_ms = 1700000000000ull + static_cast<std::uint64_t>(i) * 7919;
      e.duration_ms = 60000 + static_cast<std::uint64_t>(i % 5000) * 13;
      e.scene = i % 3 ? "screen" : "camera";
      e.tags = {"tutorial", "release-" + std::to_string(i % 17), "ünïcödé"};
      if (i % 4 == 0) e.folder = "folder-" + std::to_string(i % 40);
      e.favourite = i % 7 == 0;
      // The second look's zoom is 0.1 times `i % 10`, so most entries hold fractions such as
      // 0.30000000000000004 that a double cannot hold exactly, which makes number formatting and
      // parsing do real work.
      e.looks = {Look{"circle", 2.5f, "#ff8800", 1.25}, Look{"rounded", 0.0f, "#000000", 0.1 * (i % 10)}};
      e.meta = {{"codec", "h264"}, {"fps", "30"}};
      c.library.push_back(std::move(e));
    }
    for (int i = 0; i < 40; ++i) c.folders.push_back("folder-" + std::to_string(i));
    return c;
  }();
  return catalog;
}

// The pretty text is written once and shared, so every read benchmark parses the same bytes, and
// its length is the byte count each throughput figure is divided by.
const std::string& sample_text() {
  static const std::string text = kestro::json::to_string_pretty(sample());
  return text;
}

void BM_RecordsRead(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto c = kestro::json::from_str<Catalog>(text);
    // A failed read marks the run as failed with the codec's own error text instead of timing an
    // error path.
    if (!c) state.SkipWithError(c.error().to_string().c_str());
    benchmark::DoNotOptimize(c);
  }
  // The bytes processed are iterations times the document length, so the read, parse and write
  // rows report comparable throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordsRead)->Unit(benchmark::kMillisecond);

void BM_RecordsWritePretty(benchmark::State& state) {
  const Catalog& c = sample();
  for (auto _ : state) {
    std::string s = kestro::json::to_string_pretty(c);
    benchmark::DoNotOptimize(s);
  }
  // The writer is charged the length of the pretty text, which is what each iteration produces
  // from the same catalog.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(BM_RecordsWritePretty)->Unit(benchmark::kMillisecond);

// The text is parsed into the library's generic value with no record mapping, so the gap to
// BM_RecordsRead is the cost of filling the structs.
void BM_ValueParse(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto v = kestro::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValueParse)->Unit(benchmark::kMillisecond);

#ifdef KESTRO_HAVE_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpPretty(benchmark::State& state) {
  // Parsing happens once, before the loop, so only the two-space-indented dump is timed.
  const auto j = nlohmann::json::parse(sample_text());
  for (auto _ : state) {
    std::string s = j.dump(2);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample_text().size()));
}
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);
#endif

#ifdef KESTRO_HAVE_SIMDJSON
void BM_SimdjsonParse(benchmark::State& state) {
  // The padded copy is made outside the loop, and the single parser is reused, so after the first
  // iteration its internal buffers are not allocated again; the parse result is not checked.
  const simdjson::padded_string padded(sample_text());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
