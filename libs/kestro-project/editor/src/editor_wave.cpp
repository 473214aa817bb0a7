// The editor's waveform peaks: memory cache, side files, raw sound files, and the two-run ffmpeg decode.

#include "kestro/project/editor/editor_wave.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "kestro/json/json.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::project {

namespace {

// Read size for stream_s16le_peaks: 64 KiB at a time.
constexpr std::size_t kChunk = 64 * 1024;

// The side file's record: compact, keys in this order.
struct WaveFile {
  // The take's size and modification time when the peaks were written. read_saved_waveform ignores
  // the file when either differs from the take now.
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  std::vector<float> peaks;

  // Read by the json field machinery in to_file_text. All three fields are required.
  static constexpr std::string_view json_name = "WaveFile";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    // These key names match the keys that read_saved_waveform looks up by hand.
    return std::tuple{required("bytes", &WaveFile::bytes), required("modifiedMs", &WaveFile::modified_ms),
                      required("peaks", &WaveFile::peaks)};
  }
};

// The lossy conversion lets a path that is not UTF-8 still form a cache key.
std::string path_text(const std::filesystem::path& p) {
  return kestro::json::from_utf8_lossy(p.native());
}

// Keyed on path, size and modification time, so any change to the take misses the cache.
std::string wave_key(const std::filesystem::path& take, const VideoIdentity& id) {
  return fmt::format("wave|{}|{}|{}", path_text(take), id.bytes, id.modified_ms);
}

// A separate prefix keeps decode results, including empty ones, apart from the peaks stored under
// wave_key.
std::string decode_key(const std::filesystem::path& take, const VideoIdentity& id) {
  return fmt::format("decode|{}|{}|{}", path_text(take), id.bytes, id.modified_ms);
}

// The raw sound side files, in the order they are tried.
std::vector<std::filesystem::path> raw_candidates(const std::filesystem::path& take) {
  // Each source is tried by file name and then by stem. The stem path is skipped when it is the
  // same path.
  std::vector<std::filesystem::path> out;
  for (const std::string_view source : {".mix.pcm", ".system.pcm", ".mic.pcm", ".camera.pcm"}) {
    std::filesystem::path by_name = take_side_path(take, source, SideName::FileName);
    std::filesystem::path by_stem = take_side_path(take, source, SideName::Stem);
    const bool same = by_stem == by_name;
    out.push_back(std::move(by_name));
    if (!same) out.push_back(std::move(by_stem));
  }
  return out;
}

std::optional<std::vector<float>> raw_waveform(const std::filesystem::path& take) {
  for (const std::filesystem::path& raw : raw_candidates(take)) {
    struct stat st {};
    // A file that cannot be stat'ed, or one shorter than 4 bytes (one stereo frame), is skipped.
    if (::stat(raw.c_str(), &st) != 0 || st.st_size < 4) continue;
    // The key carries the nanosecond part zero-padded to nine digits, so 12 s plus 5 ns reads
    // "12.000000005".
    const std::string key = fmt::format("{}|{}|{}.{:09}", path_text(raw), st.st_size, st.st_mtim.tv_sec,
                                        st.st_mtim.tv_nsec);
    // An empty cached entry counts as a miss and the file is scanned again.
    if (auto cached = wave_cache::cache_get(key); cached && !cached->empty()) return cached;
    const auto fd = kestro::sys::open_regular(raw, kestro::sys::FinalLink::Follow);
    if (!fd) continue;
    // Each frame is two 16-bit channels, so 4 bytes. For example, 4,000,003 bytes give 1,000,000
    // frames, and the trailing 3 bytes are never scanned.
    std::vector<float> peaks = stream_s16le_peaks(fd->get(), static_cast<std::uint64_t>(st.st_size) / 4);
    // A file that yields no peaks moves on to the next candidate.
    if (peaks.empty()) continue;
    // Peaks are rounded before caching, so a cache hit returns exactly what this call returns.
    round_peaks(peaks);
    wave_cache::cache_put(key, peaks);
    return peaks;
  }
  return std::nullopt;
}

// The counting run: every byte ffmpeg writes, or nothing when it fails.
std::optional<std::uint64_t> decoded_bytes(const std::filesystem::path& take) {
  std::uint64_t total = 0;
  // The sum saturates at the largest uint64 instead of wrapping.
  auto child = ffmpeg_pcm_child(take, [&total](std::string_view bytes) {
    total = bytes.size() > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + bytes.size();
  });
  // A failed spawn or an unsuccessful exit drops the count.
  if (!child || !child->wait().success()) return std::nullopt;
  return total;
}

// Uses two runs because PeakScanner needs the frame count before it sees any bytes. The first run
// only counts and the second scans.
std::vector<float> decode_waveform(const std::filesystem::path& take) {
  const auto total = decoded_bytes(take);
  // Fewer than 4 bytes means no whole frame, so the result is empty.
  if (!total || *total < 4) return {};
  PeakScanner scanner(*total / 4);
  // The scanner ignores what comes after its frames, while the child's reader still drains the pipe to its
  // end: ffmpeg never waits on a full pipe and always ends by itself.
  auto child = ffmpeg_pcm_child(take, [&scanner](std::string_view bytes) { scanner.feed(bytes); });
  // An unsuccessful second run discards whatever the scanner saw.
  if (!child || !child->wait().success()) return {};
  std::vector<float> peaks = scanner.take();
  round_peaks(peaks);
  return peaks;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

PeakScanner::PeakScanner(std::uint64_t frames)
    : frames_(frames), buckets_(std::min<std::uint64_t>(frames, MAX_PEAKS)), peaks_(buckets_, 0.0f) {
  // The first bucket ends at ceil(frames / buckets). With 10 frames and 4 buckets it ends at 3.
  // With no frames there are no buckets and the end is 0.
  bucket_end_ = buckets_ == 0 ? 0 : (frames_ + buckets_ - 1) / buckets_;
}

// Scales the run's loudest sample to 0..1 and keeps the bucket's maximum, so 32768 also gives 1.0.
// A zero run or a bucket past the last one changes nothing.
void PeakScanner::finish_run() {
  if (run_max_ == 0 || bucket_ >= buckets_) return;
  const float amplitude = std::min(1.0f, static_cast<float>(run_max_) / 32767.0f);
  peaks_[bucket_] = std::max(peaks_[bucket_], amplitude);
  run_max_ = 0;
}

void PeakScanner::scan(const unsigned char* p, std::uint64_t count) {
  // A frame's magnitude is the larger absolute value of its two little-endian channels.
  const auto magnitude = [](const unsigned char* f) {
    const auto sample = [](const unsigned char* b) {
      // The low byte comes first. Bytes 0x00 0x80 give -32768, whose magnitude is 32768.
      const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
      return static_cast<std::uint32_t>(s < 0 ? -static_cast<std::int32_t>(s) : s);  // |-32768| = 32768
    };
    return std::max(sample(f), sample(f + 2));
  };
  // Frames past the count given at construction are dropped.
  count = std::min(count, frames_ - next_);
  while (count > 0) {
    // Frame i falls in bucket floor(buckets * i / frames); bucket b + 1 starts at ceil((b + 1) * frames /
    // buckets). Frames up to the next start go without a check each.
    while (next_ >= bucket_end_ && bucket_ + 1 < buckets_) {
      finish_run();
      ++bucket_;
      // The 128-bit product keeps (bucket + 1) × frames from overflowing.
      const unsigned __int128 edge = static_cast<unsigned __int128>(bucket_ + 1) * frames_;
      bucket_end_ = static_cast<std::uint64_t>((edge + buckets_ - 1) / buckets_);
    }
    // Scans up to the bucket's end or the frames left in this call, whichever comes first.
    const std::uint64_t run = std::min(count, bucket_end_ - next_);
    std::uint32_t m = run_max_;
    for (std::uint64_t k = 0; k < run; ++k) m = std::max(m, magnitude(p + 4 * k));
    run_max_ = m;
    next_ += run;
    p += 4 * run;
    count -= run;
  }
  // The partial bucket's maximum is stored at the end of each call. Later frames of the same
  // bucket can only raise it, because finish_run keeps the maximum.
  finish_run();
}

// Returns false once every expected frame has been seen, telling the reader to stop.
bool PeakScanner::feed(std::string_view bytes) {
  if (next_ >= frames_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  // A frame split across chunks is completed from the start of this chunk. A 6-byte chunk scans
  // one frame and carries 2 bytes, and the next chunk supplies the other 2.
  if (carried_ > 0) {
    const std::size_t need = std::min(4 - carried_, left);
    std::copy_n(p, need, carry_ + carried_);
    carried_ += need;
    p += need;
    left -= need;
    // Still short of 4 bytes, so the chunk is used up and more input is wanted.
    if (carried_ < 4) return true;
    carried_ = 0;
    scan(carry_, 1);
  }
  scan(p, left / 4);
  // Keeps the 0 to 3 bytes that do not fill a frame for the next call.
  carried_ = left % 4;
  std::copy_n(p + (left - carried_), carried_, carry_);
  return next_ < frames_;
}

std::vector<float> stream_s16le_peaks(int fd, std::uint64_t frames) {
  PeakScanner scanner(frames);
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a failed read: what was read counts
    // Stops reading once the scanner has every frame.
    if (!scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  return scanner.take();
}

void round_peaks(std::vector<float>& peaks) {
  // Rounds to three decimals, so 0.12345 becomes 0.123.
  for (float& p : peaks) p = std::round(p * 1000.0f) / 1000.0f;
}

std::optional<kestro::sys::Child> ffmpeg_pcm_child(const std::filesystem::path& media,
                                                   std::function<void(std::string_view)> on_out) {
  std::error_code ec;
  // An absolute path never reads as an option or as one of ffmpeg's protocols ("name:...").
  const std::filesystem::path input = std::filesystem::absolute(media, ec);
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  // Asks for stereo 48 kHz signed 16-bit little-endian on stdout with video dropped. This matches
  // the 4-byte frames that PeakScanner reads.
  spec.args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", (ec ? media : input).native(),
               "-vn", "-ac", "2", "-ar", "48000", "-f", "s16le", "-"};
  // Only stdout is piped, and it goes to on_out in chunks. Stdin and stderr are null.
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Pipe;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  spec.on_out = kestro::sys::OutputHandler::chunks(std::move(on_out));
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::vector<std::filesystem::path> wave_json_candidates(const std::filesystem::path& take) {
  // The file-name path comes first. The stem path is added only when it differs.
  std::vector<std::filesystem::path> out{take_side_path(take, ".wave.json", SideName::FileName)};
  std::filesystem::path by_stem = take_side_path(take, ".wave.json", SideName::Stem);
  if (by_stem != out.front()) out.push_back(std::move(by_stem));
  return out;
}

std::expected<void, std::string> write_wave_file(const std::filesystem::path& take,
                                                 const std::vector<float>& peaks) {
  // Empty peaks write nothing and report success.
  if (peaks.empty()) return {};
  // Without an identity, the zero-valued VideoIdentity is what gets stored.
  const VideoIdentity id = video_identity(take).value_or(VideoIdentity{});
  const auto candidates = wave_json_candidates(take);
  if (candidates.empty()) return std::unexpected(std::string("wave path"));
  const WaveFile file{.bytes = id.bytes, .modified_ms = id.modified_ms, .peaks = peaks};
  auto text = kestro::json::to_file_text(file, kestro::json::Style::Compact);
  if (!text) return std::unexpected(std::move(text.error()));
  // Only the first candidate is written, and it is written atomically.
  if (auto written = kestro::sys::write_file_atomic(candidates.front(), *text); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  // Storing under wave_key lets the next take_waveform call answer from memory.
  wave_cache::cache_put(wave_key(take, id), peaks);
  return {};
}

std::optional<std::vector<float>> read_saved_waveform(const std::filesystem::path& take,
                                                      const VideoIdentity& identity) {
  // Candidates are tried in order. An unreadable, unparsable, mismatched or empty file moves on to
  // the next one.
  for (const std::filesystem::path& candidate : wave_json_candidates(take)) {
    const auto text = kestro::sys::read_file(candidate);
    if (!text) continue;
    const auto value = kestro::json::parse(*text);
    if (!value) continue;
    const kestro::json::Value* bytes = value->find("bytes");
    const kestro::json::Value* modified = value->find("modifiedMs");
    const kestro::json::Value* peaks = value->find("peaks");
    // A missing key, or a size or time that differs from the take's current identity, rejects the
    // file.
    if (!bytes || bytes->as_u64() != identity.bytes || !modified || modified->as_u64() != identity.modified_ms ||
        !peaks || !peaks->is_array()) {
      continue;
    }
    std::vector<float> out;
    for (const kestro::json::Value& p : *peaks->if_array()) {
      // Entries that are not numbers are dropped.
      if (const auto f = p.as_f64()) out.push_back(static_cast<float>(*f));
    }
    if (out.empty()) continue;
    wave_cache::cache_put(wave_key(take, identity), out);
    return out;
  }
  return std::nullopt;
}

std::vector<float> take_waveform(const std::filesystem::path& take) {
  const auto identity = video_identity(take);
  if (identity) {
    // An empty cached entry is not answered here and falls through to the side file.
    if (auto cached = wave_cache::cache_get(wave_key(take, *identity)); cached && !cached->empty()) {
      return std::move(*cached);
    }
    if (auto saved = read_saved_waveform(take, *identity)) return std::move(*saved);
  }
  // Raw sound files are tried even when the take has no identity.
  if (auto raw = raw_waveform(take)) return std::move(*raw);
  // Without an identity there is no decode key, so ffmpeg is not run.
  if (!identity) return {};
  const std::string key = decode_key(take, *identity);
  // An empty decode result is stored too. A failed decode is therefore not retried until the
  // take's size or time changes or the cache is cleared.
  if (auto cached = wave_cache::cache_get(key)) return std::move(*cached);  // a remembered failure too
  std::vector<float> peaks = decode_waveform(take);
  // A failed side-file write is ignored, and the peaks are still returned.
  if (!peaks.empty()) (void)write_wave_file(take, peaks);
  wave_cache::cache_put(key, peaks);
  return peaks;
}

// ---------------------------------------------------------------------------------------------------------

namespace wave_cache {

namespace {
// When the map holds more than 12 entries, a put clears it entirely first. With 13 entries, the
// next put leaves one.
constexpr std::size_t kClearAbove = 12;
std::mutex& cache_lock() {
  static std::mutex m;
  return m;
}
// The transparent comparator allows lookups without building a std::string key.
std::map<std::string, std::vector<float>, std::less<>>& cache() {
  static std::map<std::string, std::vector<float>, std::less<>> c;
  return c;
}
}  // namespace

std::optional<std::vector<float>> cache_get(const std::string& key) {
  const std::lock_guard guard(cache_lock());
  const auto it = cache().find(key);
  if (it == cache().end()) return std::nullopt;
  // Returns a copy taken under the lock.
  return it->second;
}

void cache_put(const std::string& key, std::vector<float> peaks) {
  const std::lock_guard guard(cache_lock());
  if (cache().size() > kClearAbove) cache().clear();
  cache().insert_or_assign(key, std::move(peaks));
}

std::size_t cache_size() {
  const std::lock_guard guard(cache_lock());
  return cache().size();
}

void cache_clear() {
  const std::lock_guard guard(cache_lock());
  cache().clear();
}

}  // namespace wave_cache

}  // namespace kestro::project
