#pragma once

// The waveform strip of the editor: at most 480 peaks in 0..1 over a take's sound, from the cheapest source at
// hand: a process-wide memory cache, the take's waveform side file, raw ".pcm" sound side files, and finally
// two ffmpeg decodes (count the frames, then fill the buckets) whose result is saved beside the take as
// "{file name}.wave.json" ({"bytes","modifiedMs","peaks"}, compact). Side files count only while the take's
// size and modification time are unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/project/editor/editor.hpp"
#include "kestro/sys/process.hpp"

namespace kestro::project {

inline constexpr std::size_t MAX_PEAKS = 480;

// The peaks of a take; the empty list when there is no sound or nothing could be read. Never fails.
std::vector<float> take_waveform(const std::filesystem::path& take);

// Peaks of `frames` stereo s16le frames, computed as the bytes arrive: min(frames, 480) buckets, each the
// loudest |sample| / 32767 (capped at 1) of the frames that fall in it. Bytes beyond `frames` frames are
// ignored; a frame split across two feeds is completed by the next one.
class PeakScanner {
 public:
  explicit PeakScanner(std::uint64_t frames);
  // Takes the next bytes; answers false once `frames` frames were taken (later bytes change nothing).
  bool feed(std::string_view bytes);
  const std::vector<float>& peaks() const { return peaks_; }
  std::vector<float> take() { return std::move(peaks_); }

 private:
  void finish_run();
  void scan(const unsigned char* frames, std::uint64_t count);
  std::uint64_t frames_;
  std::uint64_t buckets_;
  std::uint64_t next_ = 0;        // frames taken
  std::uint64_t bucket_ = 0;      // the bucket being filled
  std::uint64_t bucket_end_ = 0;  // first frame of the bucket after it
  std::uint32_t run_max_ = 0;     // loudest magnitude taken into the bucket since it was last stored
  unsigned char carry_[4] = {};
  std::size_t carried_ = 0;
  std::vector<float> peaks_;
};

// Reads the descriptor in 64 KiB reads until its end, a read failure or `frames` frames.
std::vector<float> stream_s16le_peaks(int fd, std::uint64_t frames);

// Each peak rounded to three decimals (halves away from zero), in f32.
void round_peaks(std::vector<float>& peaks);

// ffmpeg decoding the media's sound to stereo 48 kHz s16le on its standard output, delivered to `on_out`;
// nothing when it cannot be started.
std::optional<kestro::sys::Child> ffmpeg_pcm_child(const std::filesystem::path& media,
                                                   std::function<void(std::string_view)> on_out);

// Saves the peaks to the first candidate side file with the take's identity and caches them. An empty list
// writes nothing.
std::expected<void, std::string> write_wave_file(const std::filesystem::path& take, const std::vector<float>& peaks);

// "{file name}.wave.json", then "{stem}.wave.json" when that differs.
std::vector<std::filesystem::path> wave_json_candidates(const std::filesystem::path& take);

// The first candidate that matches the identity and holds peaks.
std::optional<std::vector<float>> read_saved_waveform(const std::filesystem::path& take, const VideoIdentity& identity);

// The process-wide cache: at most 13 entries, emptied whole when an insertion finds more than 12.
namespace wave_cache {
std::optional<std::vector<float>> cache_get(const std::string& key);
void cache_put(const std::string& key, std::vector<float> peaks);
std::size_t cache_size();
void cache_clear();
}  // namespace wave_cache

}  // namespace kestro::project
