// The dispatcher's hot paths: the name lookup that every call makes (preview frames are polled at video
// rate), with an allocation count, and the full round trip of a call whose reply carries a ~150 KB base64
// frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc/command.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/reply.hpp"
#include "session/session.hpp"

// Every allocation of the process is counted, so a benchmark can show how many its loop made.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Not inlined into callers, so that the compiler pairs each new with its delete rather than with malloc/free.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace kestrova::ipc {
namespace {

std::vector<std::string> known_names() {
  std::vector<std::string> names;
  for (const Command& row : command_table()) names.emplace_back(row.name);  // other bytes than the table's
  return names;
}

// Names the front end could send by mistake: a changed case, a blank at either end, one byte short or long,
// and lengths that no command has.
std::vector<std::string> unknown_names() {
  std::vector<std::string> names;
  for (const Command& row : command_table()) {
    std::string upper(row.name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    names.push_back(upper);
    std::string trailing(row.name);
    trailing.push_back(' ');
    names.push_back(trailing);
    std::string leading(1, ' ');
    leading.append(row.name);
    names.push_back(leading);
    std::string last(row.name);
    last.back() = last.back() == 'z' ? 'y' : static_cast<char>(last.back() + 1);
    names.push_back(last);
  }
  for (std::size_t n : {0, 3, 9, 26, 31, 33, 64}) names.emplace_back(n, 'q');
  return names;
}

void run_lookups(benchmark::State& state, const std::vector<std::string>& names, bool expect_found) {
  std::vector<std::string_view> views(names.begin(), names.end());
  std::size_t found = 0;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    for (std::string_view name : views) {
      const Command* row = find_command(name);
      benchmark::DoNotOptimize(row);
      found += row != nullptr;
    }
  }
  const std::uint64_t allocations = g_allocations.load() - before;
  const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(views.size());
  const bool right = expect_found ? static_cast<double>(found) == lookups : found == 0;
  if (!right) state.SkipWithError("a lookup answered wrongly");
  state.SetItemsProcessed(static_cast<std::int64_t>(lookups));
  state.counters["names"] = static_cast<double>(views.size());
  state.counters["time_per_lookup"] =
      benchmark::Counter(static_cast<double>(views.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_lookup"] = static_cast<double>(allocations) / lookups;
}

void BM_LookupKnownNames(benchmark::State& state) {
  run_lookups(state, known_names(), true);
}
BENCHMARK(BM_LookupKnownNames);

void BM_LookupUnknownNames(benchmark::State& state) {
  run_lookups(state, unknown_names(), false);
}
BENCHMARK(BM_LookupUnknownNames);

// --- a preview frame through the whole dispatch

struct FrameDto {
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string jpeg;  // base64
  static constexpr std::string_view json_name = "FrameDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("generation", &FrameDto::generation), required("width", &FrameDto::width),
                      required("height", &FrameDto::height), required("jpeg", &FrameDto::jpeg)};
  }
};

std::string base64_of_random(std::size_t bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  std::vector<unsigned char> data(bytes);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  std::string out;
  out.reserve((bytes + 2) / 3 * 4);
  for (std::size_t i = 0; i + 2 < bytes; i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int shift : {18, 12, 6, 0}) out += ALPHABET[(n >> shift) & 63];
  }
  return out;
}

// The newest frame, as a preview slot holds it; the command copies it out like the real one does.
const std::string& latest_frame() {
  static const std::string frame = base64_of_random(112500);  // 150000 characters of base64
  return frame;
}

std::optional<FrameDto> frame_after(std::uint64_t seen) {
  return FrameDto{seen + 1, 1280, 720, latest_frame()};
}

constexpr Command FRAME_ROW{"bench_preview_frame", {"seen"}, SYNC, route<&frame_after>()};

void BM_DispatchFrameReply(benchmark::State& state) {
  const auto session =
      std::make_shared<AppSession>(kestrova::session::SessionState{}, "/nonexistent", std::nullopt);
  std::atomic<std::uint32_t> answered{0};
  std::size_t body_bytes = 0;
  bool all_ok = true;
  const std::uint64_t before_all = g_allocations.load();
  for (auto _ : state) {
    const std::uint32_t before = answered.load();
    dispatch_row(*session, FRAME_ROW, JsonArgs{R"({"seen":41})"}, [&](Answer answer) {
      all_ok = all_ok && answer.ok;
      body_bytes = answer.body.size();
      answered.fetch_add(1);
      answered.notify_one();
    });
    answered.wait(before);  // until the command thread has answered
  }
  if (!all_ok) state.SkipWithError("a frame reply failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes));
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
  // For comparison with the lookup: a whole call allocates (the job, the arguments, the frame, the body).
  state.counters["allocs_per_call"] =
      static_cast<double>(g_allocations.load() - before_all) / static_cast<double>(state.iterations());
  state.counters["calls_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DispatchFrameReply)->UseRealTime();

// The reply writing alone (compact writer and UTF-8 check), without the thread hop.
void BM_WriteFrameReply(benchmark::State& state) {
  const FrameDto frame{42, 1280, 720, latest_frame()};
  for (auto _ : state) {
    Answer answer = answer_call(std::optional<FrameDto>(frame));
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * latest_frame().size()));
}
BENCHMARK(BM_WriteFrameReply);

}  // namespace
}  // namespace kestrova::ipc

BENCHMARK_MAIN();
