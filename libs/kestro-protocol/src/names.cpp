/*
 * Maps the protocol enums to their text names and back, and pairs a value with a spelling. The
 * named() overloads attach the canonical name; the *_named functions keep the caller's text
 * exactly as given and attach whatever the matching parser finds, possibly nullopt.
 */
#include "kestro/protocol/names.hpp"

#include "kestro/json/text.hpp"

namespace kestro::protocol {

std::string_view codec_name(VideoCodec codec) {
  return codec == VideoCodec::Hevc ? "hevc" : "h264";
}

// Only ASCII case is ignored; nothing is trimmed, so " hevc" is unknown.
std::optional<VideoCodec> codec_from_name(std::string_view name) {
  for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::Hevc}) {
    if (kestro::json::eq_ignore_ascii_case(name, codec_name(codec))) return codec;
  }
  return std::nullopt;
}

Named<CaptureScene> named(CaptureScene scene) {
  return {std::string(scene_name(scene)), scene};
}

Named<LayoutMode> named(LayoutMode layout) {
  return {std::string(layout_name(layout)), layout};
}

Named<VideoCodec> named(VideoCodec codec) {
  return {std::string(codec_name(codec)), codec};
}

Named<CaptureScene> scene_named(std::string_view text) {
  return {std::string(text), scene_from_name(text)};
}

Named<LayoutMode> layout_named(std::string_view text) {
  return {std::string(text), layout_from_name(text)};
}

Named<VideoCodec> codec_named(std::string_view text) {
  return {std::string(text), codec_from_name(text)};
}

}  // namespace kestro::protocol
