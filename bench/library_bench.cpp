// The library listing over a library folder of 5,000 takes, each with its record and the side files a take
// gathers (timeline with clicks, editor document, undo, a 480-peak wave file, captions, motion, bubbles), and a
// catalog row per take; beside a bare read of every "*.json" of the same folder (open, read, close) in the same
// run, the floor any listing that reads the records has to stand on.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestro/project/catalog/catalog.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"
#include "library/library_listing.hpp"

namespace {

namespace fs = std::filesystem;

// Both the number of takes the fixture writes and the count that BM_ListLibrary requires its
// listing to return.
constexpr int TAKES = 5000;

// Joins `n` copies of `piece` with `sep` between them: repeat("a", 3) gives "a,a,a", and any n of
// zero or less gives an empty string.
std::string repeat(std::string_view piece, int n, std::string_view sep = ",") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += sep;
    out += piece;
  }
  return out;
}

struct Library {
  kestro::sys::TempDir dir;
};

// The folder is built once, on first use; the TempDir moves into the static Library, so the files
// live for the whole run. A failed temp directory or catalog save yields nullptr, and each
// benchmark then skips.
const Library* library() {
  static std::optional<Library> made = []() -> std::optional<Library> {
    auto dir = kestro::sys::TempDir::create();
    if (!dir) return std::nullopt;
    Library lib{std::move(*dir)};
    const fs::path root = lib.dir.path();
    // The side files' contents are built once and written unchanged for every take, so every take
    // reads the same sizes: 120 clicks, 6 editor tracks, 4 undo copies, 480 peaks, 60 cues, 40
    // zooms and 10 bubbles.
    const std::string clicks =
        "[" + repeat(R"({"t_ms": 1234, "x": 0.41, "y": 0.52, "kind": "click", "button": "left"})", 120) + "]";
    const std::string timeline = R"({"duration_ms": 60000, "tracks": [{"id": "screen", "kind": "video"}],)"
                                 R"( "clips": [{"id": "clip-1", "start_ms": 0, "end_ms": 60000}], "clicks": )" +
                                 clicks + "}";
    const std::string editor = R"({"version": 1, "tracks": [)" +
                               repeat(R"({"id": "v1", "kind": "video", "clips": [{"id": "c", "start_ms": 0,)"
                                      R"( "end_ms": 1000, "source_start_ms": 0}], "hidden": false})",
                                      6) +
                               R"(], "trash": []})";
    const std::string undo = "[" + repeat(editor, 4) + "]";
    const std::string wave = R"({"peaks": [)" + repeat("0.4321", 480) + R"(], "duration_ms": 60000})";
    const std::string captions = R"({"status": {"state": "ready", "reason": "", "cues": [)" +
                                 repeat(R"({"start_ms": 1000, "end_ms": 2500, "text": "a sentence of the take"})",
                                        60) +
                                 "]}}";
    const std::string motion = R"({"zooms": [)" +
                               repeat(R"({"start_ms": 100, "end_ms": 900, "scale": 1.8, "x": 0.3, "y": 0.6})", 40) +
                               "]}";
    const std::string bubbles = "[" + repeat(R"({"start_ms": 0, "end_ms": 5000, "shape": "circle"})", 10) + "]";
    kestro::project::Catalog catalog;
    // Each take gets eight JSON files, its record plus seven side files, so 5,000 takes give
    // 40,000 of them; no .mp4 is written, because its path exists only inside the record and the
    // catalog row.
    for (int i = 0; i < TAKES; ++i) {
      // Stems count up from 1,700,000,000,000, so i = 7 gives "take-1700000000007", and every name
      // is distinct.
      const std::string stem = "take-" + std::to_string(1'700'000'000'000LL + i);
      const std::string take = (root / (stem + ".mp4")).string();
      kestro::sys::write_file_atomic(
          root / (stem + ".mp4.json"),
          R"({"path": ")" + take + R"(", "scene": "screen", "created_unix_ms": )" + std::to_string(i) +
              R"(, "thumbnail": "", "folder_id": "", "category_id": "", "tags": [], "project_id": "",)"
              R"( "title": "", "transcript": "", "trashed": false})");
      kestro::sys::write_file_atomic(root / (stem + ".timeline.json"), timeline);
      kestro::sys::write_file_atomic(root / (stem + ".editor.json"), editor);
      kestro::sys::write_file_atomic(root / (stem + ".edit-undo.json"), undo);
      kestro::sys::write_file_atomic(root / (stem + ".wave.json"), wave);
      kestro::sys::write_file_atomic(root / (stem + ".captions.json"), captions);
      kestro::sys::write_file_atomic(root / (stem + ".motion.json"), motion);
      kestro::sys::write_file_atomic(root / (stem + ".bubbles.json"), bubbles);
      kestro::project::LibraryRow row;
      row.path = take;
      row.scene = "screen";
      // The created time is `i` in both the record file and the catalog row, so the two sources
      // agree for each take.
      row.created_unix_ms = static_cast<std::uint64_t>(i);
      row.title = "Take " + std::to_string(i);
      row.tags = {"demo"};
      catalog.rows.push_back(row);
    }
    if (!kestro::project::save_catalog(root, catalog)) return std::nullopt;
    return lib;
  }();
  return made ? &*made : nullptr;
}

// A single 1 MiB buffer is reused for every file, and each file is read until read() returns zero
// or an error. ".mp4.json" records also pass the extension test, since only the last suffix is
// compared; files that fail to open are skipped, not counted.
void BM_BareReadOfEveryJson(benchmark::State& state) {
  const Library* lib = library();
  if (!lib) return state.SkipWithError("no fixture");
  std::string buffer(1 << 20, '\0');
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& item : fs::directory_iterator(lib->dir.path())) {
      if (item.path().extension() != ".json") continue;
      const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::size_t>(n);
      ::close(fd);
    }
  }
  // The byte total adds up over all iterations and is handed to DoNotOptimize only so the reads
  // cannot be dropped.
  benchmark::DoNotOptimize(bytes);
}
// Each pass opens tens of thousands of files, so a two-second minimum lets the timing rest on
// several passes.
BENCHMARK(BM_BareReadOfEveryJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListLibrary(benchmark::State& state) {
  const Library* lib = library();
  if (!lib) return state.SkipWithError("no fixture");
  std::size_t listed = 0;
  // Only the last pass's listing size is kept, and after the loop it must equal TAKES, or the run
  // is marked as failed.
  for (auto _ : state) listed = kestrova::library::list_library(lib->dir.path()).size();
  if (listed != TAKES) state.SkipWithError("not every take was listed");
}
BENCHMARK(BM_ListLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
