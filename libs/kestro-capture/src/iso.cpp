/*
 * Plans a per-source recording session in a folder and writes its session.json when it stops.
 * plan_in makes the folder, gives every source a file path built from its sanitized id and its
 * kind, and stamps the start time. start_in and start_excluding plan first and then refuse on
 * Linux. stop collects the click watch's clicks, writes the track list atomically and hands back
 * tracks and clicks. The shared stop flag is set before the click watch is dropped, on stop, on
 * move assignment and on destruction alike.
 */
#include "kestro/capture/iso.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::capture {

// The old state is ended first: its flag is set and its click watch dropped before the other
// session's members replace them. Moving a shared_ptr leaves other.stop_ null, so other's
// destructor cannot set the flag that now belongs to this session.
IsoSession& IsoSession::operator=(IsoSession&& other) noexcept {
  if (this != &other) {
    if (stop_) stop_->store(true);
    click_watch_.reset();
    folder_ = std::move(other.folder_);
    tracks_ = std::move(other.tracks_);
    stop_ = std::move(other.stop_);
    started_unix_ms_ = other.started_unix_ms_;
    click_watch_ = std::move(other.click_watch_);
    exclude_ = other.exclude_;
    exclude_apps_ = std::move(other.exclude_apps_);
    output_long_edge_ = other.output_long_edge_;
  }
  return *this;
}

// A moved-from session has a null stop_, so only the session that still owns the flag sets it.
IsoSession::~IsoSession() {
  if (stop_) stop_->store(true);
  click_watch_.reset();
}

// Fails before building any track if the folder cannot be made, and fails on the first unknown
// kind without returning a partial plan, though the folder is already made by then. Display and
// camera sources become .mp4 files and microphones .m4a files. For example, source id "Display 1"
// of kind display gives "Display_1.mp4". Ids that sanitize to the same text get the same path.
std::expected<IsoSession, EngineError> IsoSession::plan_in(const std::filesystem::path& folder,
                                                           const std::vector<IsoSource>& sources,
                                                           bool exclude,
                                                           std::vector<std::string> exclude_apps,
                                                           std::uint32_t output_long_edge) {
  if (auto made = kestro::sys::create_dirs(folder, 0777); !made) {
    return std::unexpected(EngineError::message(kestro::sys::error_text(made.error())));
  }
  std::vector<IsoTrack> tracks;
  tracks.reserve(sources.size());
  for (const IsoSource& source : sources) {
    std::string_view extension;
    if (source.kind == "display" || source.kind == "camera") {
      extension = "mp4";
    } else if (source.kind == "microphone") {
      extension = "m4a";
    } else {
      return std::unexpected(EngineError::message(fmt::format("unknown ISO source kind: {}", source.kind)));
    }
    std::string base = iso::sanitize(source.source_id);
    // sanitize writes one character for every input character or broken sequence, so the base is
    // empty only when the id is empty. Such an id is stored as track.mp4 or track.m4a.
    if (base.empty()) base = "track";
    const std::filesystem::path path = folder / fmt::format("{}.{}", base, extension);
    // The path is kept as UTF-8 text, with invalid bytes of the native path replaced.
    tracks.push_back(
        {source.source_id, source.label, source.kind, kestro::json::from_utf8_lossy(path.native())});
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();

  IsoSession session;
  session.folder_ = folder;
  session.tracks_ = std::move(tracks);
  session.stop_ = std::make_shared<std::atomic<bool>>(false);
  // A clock that reads before the epoch gives a negative count, which is stored as 0.
  session.started_unix_ms_ = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  session.exclude_ = exclude;
  session.exclude_apps_ = std::move(exclude_apps);
  session.output_long_edge_ = output_long_edge;
  return session;
}

std::expected<IsoSession, EngineError> IsoSession::start_in(const std::filesystem::path& folder,
                                                            const std::vector<IsoSource>& sources,
                                                            bool exclude,
                                                            std::vector<std::string> exclude_apps,
                                                            std::uint32_t output_long_edge) {
  auto planned = plan_in(folder, sources, exclude, std::move(exclude_apps), output_long_edge);
  // Folder and kind errors are reported ahead of the unsupported error, because planning runs
  // first.
  if (!planned) return std::unexpected(std::move(planned.error()));
  // Linux records no per-source session: the plan is released here.
  return std::unexpected(EngineError::unsupported("ISO capture is implemented for macOS"));
}

std::expected<IsoSession, EngineError> IsoSession::start_excluding(const std::filesystem::path& folder,
                                                                   const std::vector<IsoSource>& sources,
                                                                   std::vector<std::string> exclude_apps,
                                                                   std::uint32_t output_long_edge) {
  return start_in(folder, sources, true, std::move(exclude_apps), output_long_edge);
}

// Dereferences stop_ without a check, so the session must come from plan_in and must not have been
// moved from.
std::pair<std::vector<IsoTrack>, std::vector<ClickEvent>> IsoSession::stop() && {
  stop_->store(true);
  std::vector<ClickEvent> clicks;
  if (click_watch_) {
    clicks = click_watch_->stop_and_collect();
    click_watch_.reset();
  }
  // session.json is written only when the session serialises. A failed write is logged and does
  // not stop the tracks and clicks from being returned.
  const SessionFile file{started_unix_ms_, tracks_};
  auto text = kestro::json::to_file_text(file);
  if (text) {
    if (auto written = kestro::sys::write_file_atomic(folder_ / "session.json", *text); !written) {
      spdlog::warn("could not write session.json folder=\"{}\" err=\"{}\"",
                   kestro::json::from_utf8_lossy(folder_.native()), kestro::sys::error_text(written.error()));
    }
  }
  return {std::move(tracks_), std::move(clicks)};
}

namespace iso {

// Keeps ASCII letters, digits and '-'. Every other character becomes '_', including '_' and '.'
// themselves. For example, "café 1" becomes "caf__1": the two bytes of é are decoded as one
// character, and the space is a second one.
std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto b = static_cast<unsigned char>(text[at]);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-') {
      out += static_cast<char>(b);
      ++at;
      continue;
    }
    out += '_';
    // One "_" per character; a broken sequence (its lead and the continuation bytes after it) counts as one.
    at += kestro::json::decode_utf8(text, at, kestro::json::Utf8Policy::Lenient).size;
  }
  return out;
}

}  // namespace iso
}  // namespace kestro::capture
