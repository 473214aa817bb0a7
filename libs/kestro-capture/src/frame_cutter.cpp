#include "kestro/capture/frame_cutter.hpp"

#include <algorithm>
#include <cstring>

namespace kestro::capture {
namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStart = 0xD8;
constexpr std::uint8_t kEnd = 0xD9;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Index of the first FF `second` pair that begins at `from` or later; kNone when there is none.
std::size_t find_marker(const JpegBytes& bytes, std::uint8_t second, std::size_t from) {
  const std::size_t size = bytes.size();
  const std::uint8_t* data = bytes.data();
  while (from + 1 < size) {
    const void* hit = std::memchr(data + from, kMarker, size - 1 - from);
    if (hit == nullptr) return kNone;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[at + 1] == second) return at;
    from = at + 1;
  }
  return kNone;
}

JpegBytes slice(const JpegBytes& bytes, std::size_t begin, std::size_t end) {
  return JpegBytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

void drop_front(JpegBytes& bytes, std::size_t count) {
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

std::vector<JpegBytes> take_jpeg_frames(JpegBytes& pending) {
  std::vector<JpegBytes> frames;
  std::size_t head = 0;  // everything before it leaves pending at the end
  while (pending.size() - head >= 2) {
    const std::size_t start = find_marker(pending, kStart, head);
    if (start == kNone) break;
    head = start;
    if (pending.size() - head < 4) break;
    // The end marker must end 4 or more bytes after the start, so it begins at head + 2 or later.
    const std::size_t end = find_marker(pending, kEnd, head + 2);
    if (end == kNone) break;
    frames.push_back(slice(pending, head, end + 2));
    head = end + 2;
  }
  drop_front(pending, head);
  return frames;
}

void JpegFrameCutter::push(std::span<const std::uint8_t> bytes,
                           const std::function<void(JpegBytes&&)>& on_frame) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  const std::size_t size = pending_.size();
  std::size_t head = 0;
  for (;;) {
    if (!in_image_) {
      if (size - head < 2) break;
      const std::size_t start = find_marker(pending_, kStart, std::max(scan_, head));
      if (start == kNone) {
        scan_ = std::max(head, size - 1);  // the last byte may still pair with the next piece
        break;
      }
      head = start;
      in_image_ = true;
      scan_ = start + 2;
    }
    if (size - head < 4) break;
    const std::size_t end = find_marker(pending_, kEnd, std::max(scan_, head + 2));
    if (end == kNone) {
      scan_ = std::max(head + 2, size - 1);
      break;
    }
    on_frame(slice(pending_, head, end + 2));
    head = end + 2;
    in_image_ = false;
    scan_ = head;
  }
  // One move of the remaining bytes per piece, not one per image.
  drop_front(pending_, head);
  scan_ -= std::min(scan_, head);
  enforce_limit();
}

std::vector<JpegBytes> JpegFrameCutter::push(std::span<const std::uint8_t> bytes) {
  std::vector<JpegBytes> frames;
  push(bytes, [&frames](JpegBytes&& frame) { frames.push_back(std::move(frame)); });
  return frames;
}

void JpegFrameCutter::enforce_limit() {
  if (pending_.size() <= limit_) return;
  if (in_image_) {
    // An image this long will not end: restart at a later start marker, late enough that what is
    // kept fits. Every byte looked at here before that marker is dropped, so no byte is searched twice.
    const std::size_t from = std::max<std::size_t>(2, pending_.size() - limit_);
    const std::size_t start = find_marker(pending_, kStart, from);
    if (start != kNone) {
      drop_front(pending_, start);
      scan_ = scan_ > start + 2 ? scan_ - start : 2;
      return;
    }
  }
  // No start marker worth keeping: only a last FF may still begin one.
  const bool keep_marker = pending_.back() == kMarker;
  pending_.clear();
  if (keep_marker) pending_.push_back(kMarker);
  in_image_ = false;
  scan_ = 0;
}

}  // namespace kestro::capture
