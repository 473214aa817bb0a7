#pragma once

// Reading a live ffmpeg's "-progress" file as it grows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestro::capture::publish {
struct LiveFigures;
}

namespace kestro::capture::publish::detail_progress {

// The last "bitrate=" and "drop_frames=" values of the lines seen so far (0 for a kind not seen).
struct ProgressTally {
  std::uint32_t bitrate = 0;
  std::uint64_t drops = 0;
  void line(std::string_view line);
  // Into the figures' bitrate and the running ffmpeg's drops.
  void store(LiveFigures& figures) const;
};

// Reads on from where the last read stopped, so a poll costs what ffmpeg added since, not the whole
// file; only complete lines (ended by "\r" or "\n") are taken.
class ProgressReader {
 public:
  explicit ProgressReader(std::filesystem::path path) : path_(std::move(path)) {}
  // Takes in what was added; false when the file cannot be read (missing counts as nothing added).
  bool poll();
  bool has_frame() const { return has_frame_; }
  const ProgressTally& tally() const { return tally_; }

 private:
  std::filesystem::path path_;
  std::uint64_t offset_ = 0;
  std::string partial_;
  bool has_frame_ = false;
  ProgressTally tally_;
};

}  // namespace kestro::capture::publish::detail_progress
