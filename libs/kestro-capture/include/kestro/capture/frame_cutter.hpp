#pragma once

// Cutting a child's output, a plain concatenation of JPEG images, into single images. An image is
// the run of bytes from a start-of-image marker (FF D8) to the first end-of-image marker (FF D9)
// after it; nothing inside is parsed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestro::capture {

using JpegBytes = std::vector<std::uint8_t>;

// Cuts every complete image out of `pending`, in stream order, and leaves in it what follows the
// last one. Bytes before the first start marker are dropped only once a start marker is there; an
// end marker counts only when it ends at least 4 bytes after the start of its image. No bound:
// the reader of a live stream uses JpegFrameCutter.
std::vector<JpegBytes> take_jpeg_frames(JpegBytes& pending);

// The same cut over a stream that arrives in pieces, with two differences that matter only for a
// misbehaving writer: a search never looks twice at the same bytes (so a long stretch without a
// marker costs its length once, not once per piece), and the bytes kept are bounded. When more
// than `limit` bytes are pending, either without a start marker or as one unfinished image, they
// are dropped up to the next start marker, or up to a last FF that may begin one.
class JpegFrameCutter {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{32} << 20;  // 32 MiB

  explicit JpegFrameCutter(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Appends `bytes` and hands each image completed by them to `on_frame`, in order.
  void push(std::span<const std::uint8_t> bytes, const std::function<void(JpegBytes&&)>& on_frame);
  // The same, answering the images.
  std::vector<JpegBytes> push(std::span<const std::uint8_t> bytes);

  // The bytes not yet cut into an image.
  const JpegBytes& pending() const { return pending_; }

 private:
  void enforce_limit();

  std::size_t limit_;
  JpegBytes pending_;
  bool in_image_ = false;  // pending_ starts with a start marker
  // Where the next marker search begins: before it, no start marker (outside an image) or no end
  // marker (inside one) can begin.
  std::size_t scan_ = 0;
};

}  // namespace kestro::capture
