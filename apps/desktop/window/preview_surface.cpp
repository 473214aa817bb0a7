#include "preview_surface.hpp"

#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "ipc/reply.hpp"
#include "kestro/picture/picture.hpp"

namespace kestrova::window {

namespace {

// A picture is looked for this often while the surface is shown: the preview brings 15 a second.
constexpr guint TICK_MS = 40;
// The dimmed picture's opacity (.preview-frame.dimmed img in studio.css).
constexpr double DIMMED_ALPHA = 0.35;

// The surface whose view's window reports its invalidations (GDK's handler takes no data of its own).
PreviewSurface* watching = nullptr;

}  // namespace

PreviewSurface::PreviewSurface(GtkWidget* view, Source source) : view_(view), source_(std::move(source)) {
  draw_handler_ = g_signal_connect(view_, "draw", G_CALLBACK(&PreviewSurface::on_draw), this);
}

PreviewSurface::~PreviewSurface() {
  set_ticking(false);
  if (watched_window_) gdk_window_set_invalidate_handler(watched_window_, nullptr);
  if (watching == this) watching = nullptr;
  if (draw_handler_) g_signal_handler_disconnect(view_, draw_handler_);
  if (picture_) cairo_surface_destroy(picture_);
  if (page_) cairo_surface_destroy(page_);
  if (out_) cairo_surface_destroy(out_);
}

Answer PreviewSurface::call(const ipc::CallArgs& args) {
  auto layout = read_surface_layout(args);
  if (!layout) return ipc::answer_error(layout.error());
  apply(std::move(*layout));
  return Answer{true, "null"};
}

void PreviewSurface::apply(SurfaceLayout layout) {
  const SurfaceLayout old = std::exchange(layout_, std::move(layout));
  if (old.picture && !layout_.picture) drop_picture();
  if (old != layout_) {
    if (old.shown) invalidate(old.hole);
    if (layout_.shown) invalidate(layout_.hole);
  }
  // No pictures come during a take: the last one stays, dimmed.
  set_ticking(layout_.shown && !layout_.dimmed);
}

void PreviewSurface::set_ticking(bool on) {
  if (on == (tick_ != 0)) return;
  if (!on) {
    g_source_remove(tick_);
    tick_ = 0;
    return;
  }
  tick_ = g_timeout_add(TICK_MS, &PreviewSurface::on_tick, this);
  fetch();
}

gboolean PreviewSurface::on_tick(gpointer self) {
  static_cast<PreviewSurface*>(self)->fetch();
  return G_SOURCE_CONTINUE;
}

void PreviewSurface::drop_picture() {
  if (picture_) cairo_surface_destroy(picture_);
  picture_ = nullptr;
  picture_jpeg_.clear();
  seen_ = 0;
}

void PreviewSurface::fetch() {
  auto next = source_(seen_);
  if (!next) return;
  seen_ = next->first;
  std::vector<std::uint8_t>& jpeg = next->second;
  auto full = decoder_.size(jpeg);
  if (!full) {
    SPDLOG_DEBUG("preview picture {} not read: {}", seen_, full.error());
    return;
  }
  // Decoded no larger than it is shown (the decoder scales by halves for a fraction of the work).
  const SurfaceRect placed = picture_placement(layout_, full->width, full->height);
  const double scale = gtk_widget_get_scale_factor(view_);
  const kestro::picture::PictureSize shown{static_cast<std::uint32_t>(std::ceil(placed.width * scale)),
                                           static_cast<std::uint32_t>(std::ceil(placed.height * scale))};
  const auto size = kestro::picture::scaled_jpeg_size(*full, shown);
  const bool same_size = picture_ && cairo_image_surface_get_width(picture_) == static_cast<int>(size.width) &&
                         cairo_image_surface_get_height(picture_) == static_cast<int>(size.height);
  // A still screen brings the same picture over and over, byte for byte: it is shown already.
  if (same_size && jpeg == picture_jpeg_) return;
  if (!same_size) {
    if (picture_) cairo_surface_destroy(picture_);
    picture_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size.width),
                                          static_cast<int>(size.height));
  }
  if (cairo_surface_status(picture_) != CAIRO_STATUS_SUCCESS) {
    drop_picture();
    return;
  }
  cairo_surface_flush(picture_);
  auto decoded = decoder_.decode_bgrx(jpeg, size, cairo_image_surface_get_data(picture_),
                                      static_cast<std::size_t>(cairo_image_surface_get_stride(picture_)));
  cairo_surface_mark_dirty(picture_);
  if (!decoded) {
    // Not asked for again: the next picture replaces it.
    SPDLOG_DEBUG("preview picture {} not decoded: {}", seen_, decoded.error());
    cairo_surface_destroy(std::exchange(picture_, nullptr));
    picture_jpeg_.clear();
    return;
  }
  picture_jpeg_ = std::move(jpeg);
  picture_full_ = *full;
  if (layout_.picture) invalidate(layout_.hole);
}

void PreviewSurface::on_invalidate(GdkWindow*, cairo_region_t* region) {
  if (!watching || watching->own_invalidation_ || watching->page_changed_) return;
  // The page's pixels over the hole are stale only when the repaint reaches it.
  const PageKey& hole = watching->page_key_;
  cairo_rectangle_int_t taken{hole.left, hole.top, hole.width, hole.height};
  if (!gtk_widget_get_has_window(watching->view_)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(watching->view_, &allocation);
    taken.x += allocation.x;
    taken.y += allocation.y;
  }
  if (cairo_region_contains_rectangle(region, &taken) != CAIRO_REGION_OVERLAP_OUT) watching->page_changed_ = true;
}

void PreviewSurface::invalidate(const SurfaceRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  own_invalidation_ = true;
  const int x = static_cast<int>(std::floor(rect.x));
  const int y = static_cast<int>(std::floor(rect.y));
  const int right = static_cast<int>(std::ceil(rect.x + rect.width));
  const int bottom = static_cast<int>(std::ceil(rect.y + rect.height));
  gtk_widget_queue_draw_area(view_, x, y, right - x, bottom - y);
  own_invalidation_ = false;
}

gboolean PreviewSurface::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  return static_cast<PreviewSurface*>(self)->draw(cr) ? TRUE : FALSE;
}

namespace {

// An image surface of `width` x `height` device pixels in `format`, `kept` when it already is one.
cairo_surface_t* sized_surface(cairo_surface_t* kept, cairo_format_t format, int width, int height) {
  if (kept && cairo_image_surface_get_width(kept) == width && cairo_image_surface_get_height(kept) == height) {
    return kept;
  }
  if (kept) cairo_surface_destroy(kept);
  return cairo_image_surface_create(format, width, height);
}

}  // namespace

bool PreviewSurface::draw(cairo_t* cr) {
  const SurfaceRect& hole = layout_.hole;
  if (!layout_.shown || hole.width < 1 || hole.height < 1) return false;  // the view's own drawing
  auto draw_page = GTK_WIDGET_GET_CLASS(view_)->draw;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  // The hole in whole pixels, inside the frame (its rounded edges are the page's).
  const int left = static_cast<int>(std::ceil(hole.x));
  const int top = static_cast<int>(std::ceil(hole.y));
  const int width = static_cast<int>(std::floor(hole.x + hole.width)) - left;
  const int height = static_cast<int>(std::floor(hole.y + hole.height)) - top;
  // A new picture redraws the hole alone: the page around it is left as it is.
  const bool within_hole = x1 >= left && y1 >= top && x2 <= left + width && y2 <= top + height;
  if (!within_hole) draw_page(view_, cr);
  if (width < 1 || height < 1 || !(x1 < left + width && x2 > left && y1 < top + height && y2 > top)) return true;

  // The page's pixels over the hole change only when the page repaints: its window says when (every
  // invalidation that is not a new picture's). Without that report they are taken afresh every time.
  if (!watched_window_ && watching == nullptr) {
    if (GdkWindow* window = gtk_widget_get_window(view_)) {
      watched_window_ = window;
      watching = this;
      gdk_window_set_invalidate_handler(window, &PreviewSurface::on_invalidate);
      page_changed_ = true;
    }
  }
  const int scale = gtk_widget_get_scale_factor(view_);
  const PageKey key{left, top, width, height, scale};
  if (key != page_key_ || !watched_window_) page_changed_ = true;
  page_key_ = key;
  const bool page_sized = page_ && cairo_image_surface_get_width(page_) == width * scale &&
                          cairo_image_surface_get_height(page_) == height * scale;
  page_ = sized_surface(page_, CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  out_ = sized_surface(out_, CAIRO_FORMAT_RGB24, width * scale, height * scale);
  if (cairo_surface_status(page_) != CAIRO_STATUS_SUCCESS || cairo_surface_status(out_) != CAIRO_STATUS_SUCCESS) {
    return true;
  }
  cairo_surface_set_device_scale(page_, scale, scale);
  cairo_surface_set_device_scale(out_, scale, scale);

  // The page's pixels over the hole, with the bare frame's made clear.
  if (page_changed_ || !page_sized) {
    page_changed_ = false;
    cairo_t* page = cairo_create(page_);
    cairo_translate(page, -left, -top);
    draw_page(view_, page);
    cairo_destroy(page);
    cairo_surface_flush(page_);
    clear_colour(reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(page_)),
                 static_cast<std::size_t>(cairo_image_surface_get_stride(page_)) / 4, width * scale,
                 height * scale, FRAME_COLOUR);
    cairo_surface_mark_dirty(page_);
  }

  // The frame, the picture in it, the page over them.
  cairo_t* out = cairo_create(out_);
  cairo_translate(out, -left, -top);
  cairo_set_source_rgb(out, ((FRAME_COLOUR >> 16) & 0xff) / 255.0, ((FRAME_COLOUR >> 8) & 0xff) / 255.0,
                       (FRAME_COLOUR & 0xff) / 255.0);
  cairo_paint(out);
  const bool with_picture = picture_ && layout_.picture;
  if (with_picture) {
    const SurfaceRect placed = picture_placement(layout_, picture_full_.width, picture_full_.height);
    const int decoded_width = cairo_image_surface_get_width(picture_);
    const int decoded_height = cairo_image_surface_get_height(picture_);
    cairo_save(out);
    cairo_translate(out, placed.x, placed.y);
    cairo_scale(out, placed.width / decoded_width, placed.height / decoded_height);
    cairo_set_source_surface(out, picture_, 0, 0);
    // Decoded at most twice the size it is shown at (see fetch): a bilinear filter suffices.
    cairo_pattern_set_filter(cairo_get_source(out), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(out, layout_.dimmed ? DIMMED_ALPHA : 1.0);
    cairo_restore(out);
  }
  cairo_set_source_surface(out, page_, left, top);
  cairo_paint(out);
  cairo_destroy(out);

  cairo_save(cr);
  cairo_rectangle(cr, left, top, width, height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, out_, left, top);
  cairo_paint(cr);
  cairo_restore(cr);

  if (with_picture && seen_ != painted_) {
    painted_ = seen_;
    if (first_picture_) std::exchange(first_picture_, nullptr)();
  }
  return true;
}

}  // namespace kestrova::window
