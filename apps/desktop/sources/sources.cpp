/*
 * Turns a capture-layer SourceList into the front end's rows and into the facts of the screen a
 * capture would show. source_list_dto reads the pin file once, reorders the sources through
 * reorder_pinned_first, then fills each row with its nickname and pin flag. It also records the
 * automatic display in the session's ScreensSeen. preview_source_facts picks one source by window,
 * display or the automatic display, and cached_screen_facts keeps its last answer for one key.
 * window_thumb_data_url checks the pixel buffer's size before encoding.
 */
#include "sources/sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "kestro/capture/linux.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/picture/picture.hpp"
#include "kestro/sys/guarded.hpp"
#include "sources/names.hpp"
#include "sources/sources_errors.hpp"

namespace kestrova::sources {

using kestro::protocol::SourceKind;

namespace {

std::optional<std::string> auto_text(const SourceList& list) {
  // An empty label counts as no automatic text.
  if (list.auto_label.empty()) return std::nullopt;
  return list.auto_label;
}

// The facts of one picked source.
ScreenFacts facts_of(const ShareableSource& source, std::optional<std::string> label) {
  ScreenFacts facts;
  facts.label = std::move(label);
  // A zero side leaves both sizes unset, so width and height are present together or not at all.
  if (source.width != 0 && source.height != 0) {
    facts.width = source.width;
    facts.height = source.height;
  }
  if (source.kind == SourceKind::Display) facts.display_id = source.id;
  return facts;
}

// An absent id matches the first source of the kind; this is how a listing without an automatic
// display id falls back to its first display.
const ShareableSource* find_source(const SourceList& list, SourceKind kind, std::optional<std::uint32_t> id) {
  for (const ShareableSource& source : list.sources) {
    if (source.kind == kind && (!id || source.id == *id)) return &source;
  }
  return nullptr;
}

}  // namespace

std::string_view source_kind_text(const ShareableSource& source) {
  return kestro::protocol::source_kind_name(source.kind);
}

void reorder_pinned_first(std::vector<ShareableSource>& sources, const std::vector<std::string>& pins) {
  constexpr std::size_t UNPINNED = std::numeric_limits<std::size_t>::max();
  // Kinds are collected in first-seen order. For each kind, its positions (slots) are recorded,
  // its sources are ranked and stably sorted, then written back into the same slots. For example,
  // with [D1, W4, W5, D2] and pins ["window:5","display:2"], the windows become W5, W4 and the
  // displays D2, D1, giving [D2, W5, W4, D1].
  std::vector<SourceKind> kinds;
  for (const ShareableSource& source : sources) {
    if (std::find(kinds.begin(), kinds.end(), source.kind) == kinds.end()) kinds.push_back(source.kind);
  }
  for (const SourceKind kind : kinds) {
    std::vector<std::size_t> slots;
    std::vector<std::pair<std::size_t, ShareableSource>> ranked;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i].kind != kind) continue;
      slots.push_back(i);
      const auto rank = source_pin_rank(pins, source_kind_text(sources[i]), sources[i].id);
      // An unpinned source ranks at the largest size_t, so the stable sort keeps unpinned sources
      // in listed order after every pinned one. Each moved-from element is overwritten by the
      // write-back below.
      ranked.emplace_back(rank.value_or(UNPINNED), std::move(sources[i]));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < slots.size(); ++k) sources[slots[k]] = std::move(ranked[k].second);
  }
}

SourceListDto source_list_dto(SourceList list, const std::filesystem::path& home, ScreensSeen& seen) {
  const std::vector<std::string> pins = source_pins(home);
  reorder_pinned_first(list.sources, pins);

  SourceListDto dto;
  dto.auto_label = auto_text(list);
  dto.auto_display_id = list.auto_display_id;
  // An automatic id of 0 is copied into the reply but is neither recorded nor looked up.
  if (list.auto_display_id && *list.auto_display_id != 0) {
    seen.last_auto_display.store(*list.auto_display_id);
    if (auto nickname = display_alias(home, *list.auto_display_id)) {
      // The nickname replaces the listing's own text entirely, for example "Auto · Desk".
      dto.auto_label = fmt::format("Auto \u00b7 {}", *nickname);
    }
  }

  dto.sources.reserve(list.sources.size());
  for (ShareableSource& source : list.sources) {
    SourceDto row;
    row.id = source.id;
    // The list is taken by value, so the labels can be moved out of it.
    row.label = std::move(source.label);
    row.kind = std::string(source_kind_text(source));
    row.width = source.width;
    row.height = source.height;
    row.alias =
        source.kind == SourceKind::Window ? window_alias(home, source.id) : display_alias(home, source.id);
    row.pinned = source_pin_rank(pins, row.kind, source.id).has_value();  // the pin file read once
    dto.sources.push_back(std::move(row));
  }
  return dto;
}

ScreenFacts preview_source_facts(const SourceList& list, std::optional<std::uint32_t> display_id,
                                 std::optional<std::uint32_t> window_id) {
  // A window id wins when a display id is also given.
  if (window_id) {
    const ShareableSource* window = find_source(list, SourceKind::Window, window_id);
    return window != nullptr ? facts_of(*window, window->label) : ScreenFacts{};
  }
  if (display_id) {
    const ShareableSource* display = find_source(list, SourceKind::Display, display_id);
    return display != nullptr ? facts_of(*display, display->label) : ScreenFacts{};
  }
  const std::optional<std::string> text = auto_text(list);
  const ShareableSource* display = find_source(list, SourceKind::Display, list.auto_display_id);
  // No display found: only the automatic text survives as the label, with no size and no display
  // id.
  if (display == nullptr) return ScreenFacts{text, std::nullopt, std::nullopt, std::nullopt};
  // The automatic text is preferred over the display's own label.
  return facts_of(*display, text ? text : display->label);
}

ScreenFacts cached_screen_facts(ScreensSeen& seen, kestro::protocol::CaptureScene scene,
                                std::optional<std::uint32_t> display_id,
                                std::optional<std::uint32_t> window_id, bool refresh,
                                const SourceLister& list_sources) {
  auto& cache = seen.facts;
  // A hit needs a stored entry whose scene, display and window all equal the request; a lock that
  // yields nothing falls through to listing.
  if (!refresh) {
    auto entry = cache.lock();
    if (entry && **entry && (**entry)->scene == scene && (**entry)->display_id == display_id &&
        (**entry)->window_id == window_id) {
      return (**entry)->facts;
    }
  }
  // Listed without the cache's lock: two callers that miss together both list, and the later store wins.
  auto list = list_sources();
  // A refresh always lists anew and overwrites the entry. A failed listing stores empty facts
  // under the key, and calls with the same key reuse them until a refresh.
  ScreenFacts facts = list ? preview_source_facts(*list, display_id, window_id) : ScreenFacts{};
  if (auto entry = cache.lock()) **entry = ScreenFactsEntry{scene, display_id, window_id, facts};
  return facts;
}

std::expected<std::string, std::string> window_thumb_data_url(const kestro::capture::RgbaImage& image) {
  const std::uint64_t width = image.width;
  const std::uint64_t height = image.height;
  // Two 32-bit factors never overflow 64 bits; the times four can.
  const std::uint64_t area = width * height;
  // For example, 1920 x 1080 gives an area of 2,073,600 and needs at least 8,294,400 bytes. A
  // larger buffer passes, and its extra bytes are dropped by the copy below.
  if (area > std::numeric_limits<std::uint64_t>::max() / 4 || image.pixels.size() < area * 4) {
    return sources_refusal(SourcesError::ThumbnailSizeMismatch);
  }
  kestro::picture::RgbaPicture picture{
      image.width, image.height,
      std::vector<std::uint8_t>(image.pixels.begin(),
                                image.pixels.begin() + static_cast<std::ptrdiff_t>(area * 4))};
  auto jpeg = kestro::picture::encode_jpeg(picture, kestro::picture::STILL_JPEG_QUALITY);
  // An encoder failure is passed on with the encoder's own text.
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  return "data:image/jpeg;base64," + kestro::net::base64_encode(bytes);
}

}  // namespace kestrova::sources
