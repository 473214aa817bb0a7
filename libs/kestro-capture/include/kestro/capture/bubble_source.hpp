#pragma once

// What the capture argument builder reads of the camera bubble: whether the live bubble is hidden,
// how it is painted, where a cutout bubble sits, and the saved bubble and shape look of a display.
// The camera bubble code installs its implementation once at start-up; until then (and in programs
// without a bubble) the base class answers "no bubble": nothing hidden, no paint, nothing live,
// nothing saved.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/protocol/protocol.hpp"

namespace kestro::capture {

struct BubblePaint;

// The live bubble as the builder sees it.
struct LiveBubbleView {
  std::string shape;  // "circle", "square", "rounded-square", "cutout", ...
  double x = 0.0;     // position and size as fractions of the screen
  double y = 0.0;
  double size = 0.0;
  double look_scale = 1.0;  // the scale of the bubble's look taken for a 16 by 9 screen
};

// A display's saved bubble row.
struct SavedBubbleRow {
  std::string shape;
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  bool hidden = false;
};

class BubbleSource {
 public:
  virtual ~BubbleSource() = default;

  // True when a bubble is live and hidden.
  virtual bool camera_hidden() const { return false; }
  // The live bubble's paint flags; nothing when no bubble is live.
  virtual std::optional<BubblePaint> saved_paint() const;
  // The live bubble, if any.
  virtual std::optional<LiveBubbleView> live_bubble() const { return std::nullopt; }
  // The saved bubble of a display (0 counts as display 1); nothing when missing or unreadable.
  virtual std::optional<SavedBubbleRow> saved_bubble_row(std::uint32_t /*display_id*/) const {
    return std::nullopt;
  }
  // The `scale` of the look stored for `display_id` and `shape` in the shape book text (the
  // shape's default look when the book has none).
  virtual double look_scale_from_book(std::string_view /*book*/, std::uint32_t /*display_id*/,
                                      std::string_view /*shape*/, double /*size*/) const {
    return 1.0;
  }
  // The box of a "cutout" bubble in 1/10000 of the screen; nothing when the bubble code is absent
  // (the builder then draws no cutout).
  virtual std::optional<kestro::protocol::NormRect> cutout_bubble_box(std::uint32_t /*width*/,
                                                                      std::uint32_t /*height*/, double /*x*/,
                                                                      double /*y*/, double /*size*/,
                                                                      double /*scale*/) const {
    return std::nullopt;
  }
};

// Installs the process-wide source (null puts back the "no bubble" source). Thread-safe.
void install_bubble_source(std::shared_ptr<const BubbleSource> source);
// The installed source (never null).
std::shared_ptr<const BubbleSource> installed_bubble_source();

}  // namespace kestro::capture
