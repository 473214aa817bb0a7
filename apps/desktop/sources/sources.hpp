#pragma once
// The source picker's side of the studio: the capture layer's source list turned into the rows the front end
// shows (nicknames and pins applied, pinned sources first within their kind), the facts of the screen a
// capture would show (label and size) with a one-entry cache, the automatic display last reported, and a
// window thumbnail as a JPEG data URL.
//
// Threads: any. The cache and the automatic display are the session's (`ScreensSeen`) and safe to use from
// several threads; no lock is held while the sources are listed. The nickname and pin files are read afresh
// on every call.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/capture/linux.hpp"
#include "kestro/json/record.hpp"
#include "kestro/protocol/protocol.hpp"
#include "kestro/sys/guarded.hpp"

namespace kestrova::sources {

using kestro::protocol::EngineError;
using kestro::protocol::ShareableSource;
using kestro::protocol::SourceList;

// The capture layer's listing, as the functions here call it.
using SourceLister = std::function<std::expected<SourceList, EngineError>()>;

// One row of the source list reply. `alias` is left out of the JSON when the source has no nickname.
struct SourceDto {
  std::uint32_t id = 0;
  std::string label;
  std::string kind;  // "display" or "window"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> alias;
  bool pinned = false;

  bool operator==(const SourceDto&) const = default;

  static constexpr std::string_view json_name = "SourceDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = SourceDto;
    return std::tuple{required("id", &D::id),         required("label", &D::label),
                      required("kind", &D::kind),     required("width", &D::width),
                      required("height", &D::height), optional_omitted("alias", &D::alias),
                      required("pinned", &D::pinned)};
  }
};

// The reply of the source list: `auto` and `auto_display_id` are written as null when absent.
struct SourceListDto {
  std::vector<SourceDto> sources;
  std::optional<std::string> auto_label;
  std::optional<std::uint32_t> auto_display_id;

  bool operator==(const SourceListDto&) const = default;

  static constexpr std::string_view json_name = "SourceListDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using D = SourceListDto;
    return std::tuple{required("sources", &D::sources), optional("auto", &D::auto_label),
                      optional("auto_display_id", &D::auto_display_id)};
  }
};

// The screen a capture would show.
struct ScreenFacts {
  std::optional<std::string> label;
  std::optional<std::uint32_t> width;  // width and height are present together, both non-zero
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> display_id;  // the picked source's id when it is a display

  bool operator==(const ScreenFacts&) const = default;
};

// "display" or "window".
std::string_view source_kind_text(const ShareableSource& source);

// Reorders the sources in place: every kind keeps the positions it had; within them the pinned sources come
// first in the order of the pin list (most recent pin first), the others follow in their listed order. A
// window with id 0 never counts as pinned.
void reorder_pinned_first(std::vector<ShareableSource>& sources, const std::vector<std::string>& pins);

// The screen facts remembered for one key (scene, display, window).
struct ScreenFactsEntry {
  kestro::protocol::CaptureScene scene = kestro::protocol::CaptureScene::Screen;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> window_id;
  ScreenFacts facts;
};

// What the session remembers of the screens between commands. Any thread.
struct ScreensSeen {
  // The automatic display id last reported by source_list_dto; 0 for none (also at start).
  std::atomic<std::uint32_t> last_auto_display{0};
  // What cached_screen_facts listed last.
  kestro::sys::Guarded<std::optional<ScreenFactsEntry>> facts;
};

// The reply of the source list for a listing, with the nicknames and pins kept under `home`: pinned sources
// first; when the list names an automatic display that is not 0, that id becomes `seen`'s last automatic
// display and `auto` reads "Auto · {nickname}" when the display has a nickname; otherwise `auto` is the
// listing's own text (none when it is empty).
SourceListDto source_list_dto(SourceList list, const std::filesystem::path& home, ScreensSeen& seen);

// Picks the source a capture would show from a listing: the window when one is given (none found: empty
// facts), else the display given (its own label; none found: empty facts), else the automatic display (or the
// first display when the list names none), labelled with the list's `auto` text when it has one. When nothing
// is picked this way, the facts carry only the `auto` text as label.
ScreenFacts preview_source_facts(const SourceList& list, std::optional<std::uint32_t> display_id,
                                 std::optional<std::uint32_t> window_id);

// preview_source_facts of a fresh listing, remembered for one key (scene, display, window) until another key
// or a refresh asks again. A failed listing gives empty facts (remembered like any other). A poisoned cache
// is passed by: the facts are computed and answered, not stored. Never fails.
ScreenFacts cached_screen_facts(ScreensSeen& seen, kestro::protocol::CaptureScene scene,
                                std::optional<std::uint32_t> display_id,
                                std::optional<std::uint32_t> window_id, bool refresh,
                                const SourceLister& list_sources);

// "data:image/jpeg;base64,{}" of a window's pixels (RGBA rows, no padding) encoded as JPEG of quality 75.
// Errors: "Thumbnail pixels do not match the size." when the buffer holds fewer than width x height x 4 bytes
// (or the product overflows), or the encoder's text.
std::expected<std::string, std::string> window_thumb_data_url(const kestro::capture::RgbaImage& image);

}  // namespace kestrova::sources
