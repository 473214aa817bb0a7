#pragma once
// The Studio screen's live picture, painted by the window itself into the page's frame.
//
// When the web view paints on the CPU, every preview picture that went through the page cost the web process
// its base64 text, a JPEG decode and a repaint of the frame, and the program the blending of that repaint:
// most of an idle Studio screen's cost. Here the page shows the bare frame and tells the window where it lies;
// the window decodes each new picture once (none that is byte for byte the one shown: a still screen brings the
// same picture again and again), at about the size it is shown, and paints it as a step of the web
// view's own drawing: where the page shows exactly the bare frame's colour the picture shows, and whatever
// the page draws over the frame (the camera bubble, a note, a button) stays on top. The web process paints
// nothing for a new picture.
//
// The page calls "plugin:preview|surface" with the frame and the part of it in view (the hole), in the view's
// coordinates (CSS pixels at the view's zoom of 1), the fit and the crop, and whether a picture and a dimmed
// state are shown.
//
// Threads: the GTK main thread.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ipc/dispatcher.hpp"
#include "kestro/picture/picture.hpp"
#include "surface_layout.hpp"

namespace kestrova::window {

class PreviewSurface {
 public:
  // The newest JPEG of the running preview and its generation when newer than `seen`.
  using Source = std::function<std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>>(std::uint64_t)>;

  // Paints into `view`'s drawing; the surface must not outlive the view.
  PreviewSurface(GtkWidget* view, Source source);
  PreviewSurface(const PreviewSurface&) = delete;
  PreviewSurface& operator=(const PreviewSurface&) = delete;
  ~PreviewSurface();

  // "plugin:preview|surface": takes the page's layout; answers null.
  Answer call(const ipc::CallArgs& args);
  // Takes a layout.
  void apply(SurfaceLayout layout);

  // Called once, the first time a picture is painted.
  void on_first_picture(std::function<void()> hook) { first_picture_ = std::move(hook); }

  // The generation of the picture painted last (0 for none).
  [[nodiscard]] std::uint64_t painted_generation() const { return painted_; }

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_tick(gpointer self);
  static void on_invalidate(GdkWindow* window, cairo_region_t* region);

  // Where and at what scale the page's pixels over the hole were taken.
  struct PageKey {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int scale = 0;
    bool operator==(const PageKey&) const = default;
  };

  bool draw(cairo_t* cr);
  void fetch();
  void invalidate(const SurfaceRect& rect);
  void set_ticking(bool on);
  void drop_picture();

  GtkWidget* view_;
  Source source_;
  gulong draw_handler_ = 0;
  guint tick_ = 0;
  SurfaceLayout layout_;
  kestro::picture::JpegDecoder decoder_;
  cairo_surface_t* picture_ = nullptr;     // the newest picture, decoded at about the size it is shown
  std::vector<std::uint8_t> picture_jpeg_;  // its JPEG
  kestro::picture::PictureSize picture_full_;  // its own size
  cairo_surface_t* page_ = nullptr;        // the page's pixels over the hole
  cairo_surface_t* out_ = nullptr;         // the hole as shown
  PageKey page_key_;
  bool page_changed_ = true;       // the page repainted since its pixels over the hole were taken
  bool own_invalidation_ = false;  // a new picture's redraw is being asked for
  GdkWindow* watched_window_ = nullptr;
  std::uint64_t seen_ = 0;
  std::uint64_t painted_ = 0;
  std::function<void()> first_picture_;
};

}  // namespace kestrova::window
