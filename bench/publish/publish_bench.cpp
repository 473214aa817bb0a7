// Both publishing uploads of an export (X: INIT, 4 MiB multipart APPENDs, FINALIZE, post; YouTube: token,
// resumable start, one streamed PUT) to a loopback HTTPS stand-in (sink_server.py beside this file: it reads
// every body to its end and keeps only byte counts, which this benchmark checks), beside `curl -T` sending the
// same file to the same stand-in, alternating round by round in one run. Throughput is the file's size over the
// whole upload; X's is also set beside curl POSTing the same number of 4 MiB multipart segments, one after the
// other over one connection (X's own pattern). Peak memory is this process's high-water mark during one upload
// (reset before it through /proc/self/clear_refs), for a small and a large file: flat when the two are close.
//
//   publish_bench [--mib N] [--small-mib N] [--rounds N]   (defaults 1024, 64, 2)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/net/http.hpp"
#include "kestro/sys/process.hpp"
#include "kestro/sys/temp.hpp"
#include "measure.hpp"
#include "publish/endpoints.hpp"
#include "publish/uploads.hpp"

#ifndef KESTROVA_SINK_SERVER
#error "KESTROVA_SINK_SERVER names sink_server.py"
#endif

namespace {

namespace fs = std::filesystem;
using namespace kestro::bench;  // the measuring helpers
namespace publish = kestrova::publish;

bool run_ok(const std::string& program, std::vector<std::string> args) {
  kestro::sys::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  auto out = kestro::sys::run(spec, std::chrono::minutes(20));
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), out ? out->err.c_str() : "did not start");
    return false;
  }
  return true;
}

// The stand-in: its process, its port, its certificate (which is also the CA the clients trust).
struct Sink {
  std::optional<kestro::sys::Child> child;
  fs::path cert;
  int port = 0;
  std::mutex mutex;
  std::condition_variable cv;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }

  // The uploads' endpoints, all on the stand-in.
  publish::PublishEndpoints endpoints() const {
    publish::PublishEndpoints ends;
    ends.x_upload = ends.x_post = ends.google_token = ends.youtube_upload = base();
    ends.x_link = "https://x.example";
    ends.youtube_link = "https://yt.example";
    ends.ca_file = cert;
    return ends;
  }

  // The stand-in's byte count under `key` since the last look (every count restarts at 0).
  std::optional<std::uint64_t> count(const char* key) const {
    kestro::net::Request r;
    r.url = base() + "/counts";
    r.ca_file = cert;
    r.timeout = std::chrono::seconds(10);
    kestro::net::HttpClient client;
    auto answer = client.send(r);
    if (!answer) return std::nullopt;
    const auto parsed = kestro::json::parse(answer->body);
    if (!parsed) return std::nullopt;
    return (*parsed)[key].as_u64();
  }
};

bool start_sink(Sink& sink, const fs::path& dir) {
  sink.cert = dir / "cert.pem";
  const fs::path key = dir / "key.pem";
  if (!run_ok("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.native(), "-out",
                          sink.cert.native(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1"})) {
    return false;
  }
  kestro::sys::ProcessSpec spec;
  spec.program = "python3";
  spec.args = {KESTROVA_SINK_SERVER, sink.cert.native(), key.native()};
  spec.on_out = kestro::sys::OutputHandler::lines([&sink](std::string_view line) {
    std::lock_guard lock(sink.mutex);
    if (line.starts_with("PORT ")) sink.port = std::atoi(std::string(line.substr(5)).c_str());
    sink.cv.notify_all();
  });
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return false;
  sink.child.emplace(std::move(*child));
  std::unique_lock lock(sink.mutex);
  return sink.cv.wait_for(lock, std::chrono::seconds(20), [&] { return sink.port > 0; });
}

struct Timed {
  double seconds = 0;
  double peak = 0;
};

// One upload, its time and peak memory; the stand-in must have received exactly the file's bytes under `count`.
template <typename Upload>
std::optional<Timed> timed(const Sink& sink, const char* what, const char* count, std::uintmax_t size,
                           Upload upload) {
  reset_peak();
  const Clock::time_point began = Clock::now();
  auto answer = upload();
  const double took = since(began);
  const double peak = peak_mib();
  if (!answer) {
    std::fprintf(stderr, "%s: %s\n", what, answer.error().c_str());
    return std::nullopt;
  }
  const auto got = sink.count(count);
  if (!got || *got != size) {
    std::fprintf(stderr, "%s: the stand-in received %llu bytes of %llu\n", what,
                 static_cast<unsigned long long>(got.value_or(0)), static_cast<unsigned long long>(size));
    return std::nullopt;
  }
  return Timed{took, peak};
}

std::optional<Timed> upload_x(const Sink& sink, const fs::path& file) {
  return timed(sink, "X", "x", fs::file_size(file), [&] {
    return publish::upload_x(sink.endpoints(), {"bench key", "bench secret", "bench token", "bench token secret"},
                             file, "bench");
  });
}

std::optional<Timed> upload_youtube(const Sink& sink, const fs::path& file) {
  return timed(sink, "YouTube", "put", fs::file_size(file),
               [&] {
                 return publish::upload_youtube(sink.endpoints(), "bench id", "bench secret", "bench refresh", file,
                                                "bench");
               });
}

std::optional<Timed> upload_curl(const Sink& sink, const fs::path& file) {
  return timed(sink, "curl", "put", fs::file_size(file), [&]() -> std::expected<std::string, std::string> {
    if (!run_ok("curl", {"-sS", "--fail", "--cacert", sink.cert.native(), "-o", "/dev/null", "-T", file.native(),
                         sink.base() + "/put-target"})) {
      return std::unexpected(std::string("curl failed"));
    }
    return std::string("sent");
  });
}

// curl sending X's pattern: one 4 MiB multipart segment (framed as the program frames its APPENDs) POSTed as
// many times as the file has segments, one after the other over one connection.
std::optional<Timed> upload_curl_segments(const Sink& sink, const fs::path& file, const fs::path& dir) {
  const std::uintmax_t size = fs::file_size(file);
  const std::uintmax_t segments = size / publish::X_SEGMENT_BYTES;
  if (segments == 0 || size % publish::X_SEGMENT_BYTES != 0) return std::nullopt;
  const fs::path segment = dir / "segment.bin";
  {
    std::ifstream in(file, std::ios::binary);
    std::string media(publish::X_SEGMENT_BYTES, '\0');
    in.read(media.data(), static_cast<std::streamsize>(media.size()));
    std::ofstream out(segment, std::ios::binary | std::ios::trunc);
    out << "--" << publish::X_BOUNDARY << "\r\nContent-Disposition: form-data; name=\"media\"; filename=\"chunk.mp4\"\r\n"
        << "Content-Type: application/octet-stream\r\n\r\n"
        << media << "\r\n--" << publish::X_BOUNDARY << "--\r\n";
  }
  std::vector<std::string> args = {"-sS", "--fail", "--cacert", sink.cert.native(), "-o", "/dev/null", "-H",
                                   "Content-Type: multipart/form-data; boundary=" + std::string(publish::X_BOUNDARY),
                                   "-H", "Expect:", "--data-binary", "@" + segment.native()};
  for (std::uintmax_t i = 0; i < segments; ++i) args.push_back(sink.base() + "/1.1/media/upload.json");
  return timed(sink, "curl segments", "x", size, [&]() -> std::expected<std::string, std::string> {
    if (!run_ok("curl", args)) return std::unexpected(std::string("curl failed"));
    return std::string("sent");
  });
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
      std::fprintf(stderr, "usage: publish_bench [--mib N] [--small-mib N] [--rounds N]\n");
      return 2;
    }
  }
  auto dir = kestro::sys::TempDir::create({}, "kestrova-publish-bench-");
  static Sink sink;
  if (!dir || !start_sink(sink, dir->path())) {
    std::fprintf(stderr, "publish_bench: the stand-in did not start\n");
    return 1;
  }

  const fs::path big = dir->path() / "big-export.mp4";
  const fs::path small = dir->path() / "small-export.mp4";
  if (!make_file(big, mib) || !make_file(small, small_mib)) {
    std::fprintf(stderr, "publish_bench: could not write the files\n");
    return 1;
  }
  std::printf("load average at start: %s\n", load_average().c_str());
  std::vector<double> x, youtube, curl, curl_segments;
  double peak_x = 0, peak_youtube = 0;
  for (int n = 0; n < rounds; ++n) {
    const auto a = upload_x(sink, big);
    const auto b = a ? upload_youtube(sink, big) : std::nullopt;
    const auto c = b ? upload_curl(sink, big) : std::nullopt;
    const auto d = c ? upload_curl_segments(sink, big, dir->path()) : std::nullopt;
    if (!d) return 1;
    curl_segments.push_back(d->seconds);
    x.push_back(a->seconds);
    youtube.push_back(b->seconds);
    curl.push_back(c->seconds);
    peak_x = std::max(peak_x, a->peak);
    peak_youtube = std::max(peak_youtube, b->peak);
  }
  const auto small_x = upload_x(sink, small);
  const auto small_youtube = small_x ? upload_youtube(sink, small) : std::nullopt;
  if (!small_youtube) return 1;
  const double size = static_cast<double>(mib);
  const double c = median(curl);
  for (const auto& [name, times] : {std::pair<const char*, const std::vector<double>&>{"X", x}, {"YouTube", youtube}}) {
    const double t = median(times);
    std::printf("%-8s %zu MiB: %.2f s (%.0f MiB/s)   curl -T %.2f s (%.0f MiB/s)   throughput %.2f x curl's   [%d rounds]\n",
                name, mib, t, size / t, c, size / c, c / t, rounds);
  }
  const double cs = median(curl_segments);
  std::printf("X        %zu MiB beside curl POSTing the same number of 4 MiB multipart segments over one connection: "
              "%.2f s (%.0f MiB/s)   throughput %.2f x curl's\n",
              mib, cs, size / cs, cs / median(x));
  std::printf("peak RSS during one upload: X %.1f MiB for %zu MiB, %.1f MiB for %zu MiB; YouTube %.1f MiB for %zu "
              "MiB, %.1f MiB for %zu MiB\n",
              peak_x, mib, small_x->peak, small_mib, peak_youtube, mib, small_youtube->peak, small_mib);
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
