/*
 * Reports what this Linux host can capture. The single display source is described from the
 * detected host, cameras come from the /dev entries that name V4L2 video devices, and microphones
 * come from the pactl short source list. Window thumbnails are refused.
 */
#include "kestro/capture/linux.hpp"

#include <dirent.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "kestro/json/text.hpp"
#include "kestro/sys/process.hpp"
#include "pactl.hpp"

namespace kestro::capture {

using kestro::protocol::ShareableSource;
using kestro::protocol::SourceKind;

std::expected<SourceList, EngineError> linux_source_list(const LinuxHost& host) {
  // Display id 0 is the only source. A Wayland source carries no size, since the portal picks the
  // screen. An X11 source takes its size from the host probe, and stays 0 by 0 when the probe
  // found nothing.
  ShareableSource source{SourceKind::Display, 0, {}, 0, 0};
  if (host.wayland) {
    source.label = "XDG desktop portal screen";
  } else if (host.display.empty()) {
    return std::unexpected(EngineError::unsupported(
        "Linux source listing needs an XDG desktop portal ScreenCast session or an X11 DISPLAY"));
  } else {
    source.label = fmt::format("X11 {}", host.display);
    if (host.screen) {
      source.width = host.screen->width;
      source.height = host.screen->height;
    }
  }
  SourceList list;
  list.auto_label = kestro::protocol::auto_source_label(source.label);
  list.auto_display_id = 0;
  list.sources.push_back(std::move(source));
  return list;
}

std::expected<SourceList, EngineError> list_sources_with() {
  return linux_source_list(LinuxHost::detect());
}

std::vector<CameraDevice> list_cameras() {
  std::vector<std::string> names;
  // If /dev cannot be opened the list is empty. Names that are not valid UTF-8 are skipped before
  // they reach v4l2_cameras.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev"), &::closedir);
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (kestro::json::is_valid_utf8(name)) names.emplace_back(name);
    }
  }
  std::vector<CameraDevice> cameras;
  for (auto& [index, path] : v4l2_cameras(names)) cameras.push_back({std::move(path), index});
  return cameras;
}

std::optional<std::string> pactl_output(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  kestro::sys::ProcessSpec spec;
  spec.program = "pactl";
  spec.args = std::move(args);
  const auto result = kestro::sys::run(spec, timeout);
  // Gives no text when pactl fails to start, times out or exits unsuccessfully. Callers cannot
  // tell these cases apart.
  if (!result || result->timed_out || !result->status.success()) return std::nullopt;
  return kestro::json::from_utf8_lossy(result->out);
}

// Index is zero-based over tab-separated fields. For "1\talsa_input.usb\tmodule-alsa-card.c",
// index 1 gives "alsa_input.usb". A line with fewer tabs than the index gives nothing.
std::optional<std::string_view> pactl_field(std::string_view line, std::size_t index) {
  for (; index > 0; --index) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    line.remove_prefix(tab + 1);
  }
  return line.substr(0, line.find('\t'));
}

std::vector<MicrophoneDevice> list_microphones() {
  const auto text = pactl_output({"list", "short", "sources"}, std::chrono::seconds(10));
  auto mics = pulse_microphones(text.value_or(""));
  // When pactl failed or listed only monitors, a single "default" device marked as default stands
  // in, so the list is never empty.
  if (mics.empty()) mics.push_back({"default", "Default microphone", true});
  return mics;
}

std::expected<RgbaImage, EngineError> window_thumbnail_rgba(std::uint32_t /*window_id*/) {
  return std::unexpected(EngineError::unsupported("Window thumbnails need macOS."));
}

}  // namespace kestro::capture
