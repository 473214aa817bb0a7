// The copy of a take to S3-compatible storage ("copy_to_cloud": upload_file with the storage settings) into the
// local S3 store of the tests (s3rver behind the gate that checks every signature and payload hash), beside
// `sha256sum` then `curl --aws-sigv4 ... -T` of the same file to the same gate, alternating round by round in one
// run. Throughput is the file's size over the whole time (hash and transfer). Peak memory is this process's
// high-water mark during the upload alone (reset before it through /proc/self/clear_refs), for a small and a
// large file: flat when the two peaks are close.
//
//   cloud_bench [--mib N] [--small-mib N] [--rounds N]   (defaults 1024, 64, 2)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/storage.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "measure.hpp"
#include "s3_store.hpp"
#include "sharing/cloud.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro::bench;  // the measuring helpers

kestrova::app::StorageSettings settings_for(const kestrova::testing::S3Store& store) {
  kestrova::app::StorageSettings s;
  s.cloud_enabled = true;
  s.endpoint = store.gate_url();
  s.bucket = kestrova::testing::S3Store::BUCKET;
  s.access_key_id = kestrova::testing::S3Store::ACCESS_KEY;
  s.secret_access_key = kestrova::testing::S3Store::SECRET;
  return s;
}

struct Timed {
  double seconds = 0;
  double peak = 0;
};

std::optional<Timed> program_upload(const kestrova::testing::S3Store& store, const fs::path& file) {
  reset_peak();
  const Clock::time_point began = Clock::now();
  auto message = kestrova::sharing::upload_file(settings_for(store), file);
  const double took = since(began);
  if (!message || !message->starts_with("Uploaded")) {
    std::fprintf(stderr, "upload_file: %s\n", message ? message->c_str() : message.error().c_str());
    return std::nullopt;
  }
  return Timed{took, peak_mib()};
}

std::optional<std::string> run_text(const std::string& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  auto out = kestro::sys::run(spec, std::chrono::minutes(20));
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), out ? out->err.c_str() : "did not start");
    return std::nullopt;
  }
  return out->out;
}

std::optional<double> by_hand_upload(const kestrova::testing::S3Store& store, const fs::path& file, int n) {
  const Clock::time_point began = Clock::now();
  const auto summed = run_text("sha256sum", {file.native()});
  if (!summed || summed->size() < 64) return std::nullopt;
  const std::string hash = summed->substr(0, 64);
  const std::string url = store.gate_url() + "/" + kestrova::testing::S3Store::BUCKET + "/videos/by-hand-" +
                          std::to_string(n) + ".mp4";
  const std::string user =
      std::string(kestrova::testing::S3Store::ACCESS_KEY) + ":" + kestrova::testing::S3Store::SECRET;
  if (!run_text("curl", {"-sS", "--fail", "-o", "/dev/null", "--aws-sigv4", "aws:amz:auto:s3", "--user", user, "-H",
                         "x-amz-content-sha256: " + hash, "-T", file.native(), url})) {
    return std::nullopt;
  }
  return since(began);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 1024;
  std::size_t small_mib = 64;
  int rounds = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mib" && i + 1 < argc) {
      mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--small-mib" && i + 1 < argc) {
      small_mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("--benchmark")) {  // bench/run passes Google Benchmark's flags to every binary
      std::fprintf(stderr, "usage: cloud_bench [--mib N] [--small-mib N] [--rounds N]\n");
      return 2;
    }
  }
  auto store = kestrova::testing::S3Store::start();
  auto dir = kestro::sys::TempDir::create({}, "kestrova-cloud-bench-");
  if (!store || !dir) {
    std::fprintf(stderr, "cloud_bench: %s\n", store ? "no temporary folder" : store.error().c_str());
    return 1;
  }
  const fs::path big = dir->path() / "big-take.mp4";
  const fs::path small = dir->path() / "small-take.mp4";
  if (!make_file(big, mib) || !make_file(small, small_mib)) {
    std::fprintf(stderr, "cloud_bench: could not write the files\n");
    return 1;
  }
  std::printf("load average at start: %s\n", load_average().c_str());
  std::vector<double> program, by_hand;
  double peak_big = 0;
  for (int n = 0; n < rounds; ++n) {
    const auto p = program_upload(**store, big);
    const auto h = p ? by_hand_upload(**store, big, n) : std::nullopt;
    if (!p || !h) return 1;
    program.push_back(p->seconds);
    by_hand.push_back(*h);
    peak_big = std::max(peak_big, p->peak);
  }
  const auto small_run = program_upload(**store, small);
  if (!small_run) return 1;
  const double size_mib = static_cast<double>(mib);
  const double p = median(program);
  const double h = median(by_hand);
  std::printf("copy to the cloud, %zu MiB: program %.2f s (%.0f MiB/s)   sha256sum + curl %.2f s (%.0f MiB/s)   "
              "time ratio %.2f   throughput %.2f x curl's   [%d rounds]\n",
              mib, p, size_mib / p, h, size_mib / h, p / h, h / p, rounds);
  std::printf("peak RSS during the upload: %.1f MiB for %zu MiB, %.1f MiB for %zu MiB\n", peak_big, mib,
              small_run->peak, small_mib);
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
