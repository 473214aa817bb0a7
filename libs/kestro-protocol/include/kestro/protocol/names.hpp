#pragma once

// The names of the studio's set-up as the code holds them: the scene, the layout and the codec with the
// text they were given, and the one spelling of "no display or window".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/protocol/protocol.hpp"

namespace kestro::protocol {

// ---------------------------------------------------------------------------------------------
// Codecs

// The video codec a take is encoded with.
enum class VideoCodec : std::uint8_t {
  H264,  // "h264"
  Hevc,  // "hevc"
};

std::string_view codec_name(VideoCodec codec);
// "h264" or "hevc" ignoring ASCII case; nothing is trimmed.
std::optional<VideoCodec> codec_from_name(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Names as they were given

// A scene, layout or codec name as a file, a preset or the page wrote it, with the value it names (none for
// a name that names none). Code asks for the value; the name is written back as it was given. Two are equal
// when they are spelled the same.
template <class E>
struct Named {
  std::string text;
  std::optional<E> value;

  bool operator==(const Named&) const = default;
};

Named<CaptureScene> named(CaptureScene scene);
Named<LayoutMode> named(LayoutMode layout);
Named<VideoCodec> named(VideoCodec codec);
// The text with what `scene_from_name`, `layout_from_name` or `codec_from_name` reads in it.
Named<CaptureScene> scene_named(std::string_view text);
Named<LayoutMode> layout_named(std::string_view text);
Named<VideoCodec> codec_named(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Display and window ids

// A display or window id as the code holds it: none is std::nullopt, and a 0 that a file, the page or a
// caller carries means none as well. Camera indexes are not ids of this kind: camera 0 is a real camera.
constexpr std::optional<std::uint32_t> id_or_none(std::optional<std::uint32_t> id) {
  return id && *id != 0 ? id : std::nullopt;
}

}  // namespace kestro::protocol
