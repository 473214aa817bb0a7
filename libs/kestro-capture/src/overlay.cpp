/*
 * Keeps a camera bubble overlay live while a take records, and syncs it with JSON files shared
 * with other processes. A Drive holds the bubble's position, size, shape, flags and shape look
 * under state_mutex_. It also keeps timestamped move samples and chrome marks under a separate
 * lists_mutex_. LiveBubble owns the current Drive through a shared_ptr: open builds it, apply and
 * toggle_hidden edit it, sync first pulls outside edits with reload_external and then writes
 * pending ones with flush, and close turns the samples and marks into segments saved beside the
 * take. The dirty_ flag connects edits to flush: edits raise it, flush clears it, and a failed
 * write raises it again. The bubble_chrome functions read and upsert rows keyed by display_id in
 * the bubbles JSON array.
 */
#include "kestro/capture/overlay.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "kestro/json/json.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::capture::overlay {

namespace fs = std::filesystem;
namespace json = kestro::json;
namespace project = kestro::project;
using kestro::protocol::NormRect;

namespace {

constexpr double MOVE_STEP = 0.01;     // moves closer than this to the last sample are not recorded
constexpr double CHANGE_STEP = 0.0001;  // smaller differences count as no change

// A non-finite value (NaN or infinity) takes the fallback instead of being clamped. For example,
// clamp_or(-0.3, 0, 1, 0.5) gives 0, while clamp_or(NaN, 0, 1, 0.5) gives 0.5.
double clamp_or(double v, double lo, double hi, double fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Values within CHANGE_STEP count as equal, so 0.5 and 0.50005 do not differ.
bool differs(double a, double b) {
  return std::fabs(a - b) > CHANGE_STEP;
}

// Uses the error_code overload, so a missing or unreadable file gives nullopt instead of throwing;
// callers read nullopt as "nothing to compare against".
std::optional<fs::file_time_type> mtime(const fs::path& path) {
  std::error_code error;
  const auto t = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return t;
}

// A file that cannot be read, or whose bytes are not valid UTF-8, is treated as absent.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = kestro::sys::read_file(path);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The first element of a JSON array whose "display_id" is a non-negative integer equal to `display`.
const json::Value* row_of(const json::Value& array, std::uint32_t display) {
  const json::Array* items = array.if_array();
  if (!items) return nullptr;
  for (const json::Value& item : *items) {
    const json::Value* id = item.find("display_id");
    if (id && id->is_u64() && *id->as_u64() == display) return &item;
  }
  return nullptr;
}

// Creates the parent folders first and then writes atomically; returns false if either step fails.
bool write_text(const fs::path& path, std::string_view text) {
  if (!kestro::sys::create_dirs(path.parent_path())) return false;
  return kestro::sys::write_file_atomic(path, text).has_value();
}

// The shape book sits in the same folder as the bubbles file. If it is missing or not valid UTF-8,
// it reads as the empty array text "[]".
std::string book_text(const fs::path& bubbles_path) {
  return read_text(bubbles_path.parent_path() / SHAPE_BOOK_FILE).value_or("[]");
}

// The look a new Drive starts with, before any shape book has been read.
project::ShapeLook opening_look() {
  return project::SEGMENT_DEFAULT_LOOK;
}

// The default look of a shape, as a Drive without settings folder takes it on a change of shape.
project::ShapeLook default_look_of(std::string_view shape) {
  project::ShapeLook look = project::SEGMENT_DEFAULT_LOOK;
  // For example, "widescreen" or any other unlisted shape gets size 0.22 and radius 0.22, while
  // "cutout" gets size 0.34 and radius 0.
  look.size = shape == "rounded-square" ? 0.28 : shape == "square" ? 0.25 : shape == "cutout" ? 0.34 : 0.22;
  look.radius = shape == "circle" ? 0.5 : (shape == "square" || shape == "cutout") ? 0.0 : 0.22;
  return look;
}

}  // namespace

// ---- reading rows

SeenBubble seen_bubble(const json::Value& row) {
  // A field stays empty when its key is absent. Numbers and text also stay empty when the value
  // has another JSON type. This lets reload_external tell a field that was not written apart from
  // one that was.
  SeenBubble seen;
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const json::Value* v = row.find(key);
    return v && v->is_number() ? v->as_f64() : std::nullopt;
  };
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = row.find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return *v->if_string();
  };
  const auto flag = [&](std::string_view key) -> std::optional<bool> {
    const json::Value* v = row.find(key);
    return v ? v->as_bool() : std::nullopt;
  };
  seen.size = number("size");
  seen.x = number("x");
  seen.y = number("y");
  seen.shape = text("shape");
  seen.cutout_quality = text("cutout_quality");
  seen.border = flag("border");
  seen.mirror = flag("mirror");
  seen.hidden = flag("hidden");
  return seen;
}

// Reads the book beside the bubbles file; look_from_book picks the entry for this display and
// shape, with size and border passed through to it.
project::ShapeLook load_shape_book(const fs::path& bubbles_path, std::uint32_t display, std::string_view shape,
                                   double size, bool border) {
  return project::look_from_book(book_text(bubbles_path), display, shape, size, border);
}

// A read-modify-write of the whole book: write_shape_look replaces the entry for this display and
// shape, and a failed write is dropped silently.
void save_shape_book(const fs::path& bubbles_path, std::uint32_t display, std::string_view shape,
                     const project::ShapeLook& look, double size, bool border) {
  const std::string text =
      project::write_shape_look(book_text(bubbles_path), display, shape, size, look, border);
  (void)write_text(bubbles_path.parent_path() / SHAPE_BOOK_FILE, text);
}

// ---- the Drive

Drive::Drive(fs::path take, std::optional<fs::path> bubbles)
    : take_path(std::move(take)), bubbles_path(std::move(bubbles)) {
  // Only the look is set here. The rest of the state keeps its defaults until LiveBubble::open
  // fills it in directly.
  state_.shape_look = opening_look();
}

// Returns a copy taken under the lock. The fields are consistent with each other, but may be stale
// once the lock is released.
Drive::State Drive::snapshot() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

Travel Drive::position() const {
  std::lock_guard lock(state_mutex_);
  return {state_.x, state_.y, state_.size};
}

std::string Drive::shape_name() const {
  std::lock_guard lock(state_mutex_);
  return state_.shape;
}

std::string Drive::quality_name() const {
  std::lock_guard lock(state_mutex_);
  return state_.cutout_quality;
}

std::optional<std::uint32_t> Drive::display() const {
  std::lock_guard lock(state_mutex_);
  return state_.display_id;
}

// Falls back to display 1 when no display id is set, the same fallback live_view_of and the file
// rows use.
std::uint32_t Drive::display_or_one() const {
  return display().value_or(1);
}

bool Drive::hidden() const {
  std::lock_guard lock(state_mutex_);
  return state_.hidden;
}

// Returns a copy under lists_mutex_, which is separate from state_mutex_, so reading the lists
// never blocks on state edits.
std::vector<project::MoveSample> Drive::moves() const {
  std::lock_guard lock(lists_mutex_);
  return moves_;
}

std::vector<project::ChromeMark> Drive::marks() const {
  std::lock_guard lock(lists_mutex_);
  return marks_;
}

// The start time is copied under the lock and compared outside it. No start yet, or a start later
// than now, gives 0.
std::uint64_t Drive::elapsed_ms() const {
  std::optional<Clock::time_point> started;
  {
    std::lock_guard lock(state_mutex_);
    started = state_.started;
  }
  if (!started) return 0;
  const auto now = Clock::now();
  if (*started > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *started).count());
}

void Drive::stamp_started(Clock::time_point at) {
  std::lock_guard lock(state_mutex_);
  state_.started = at;
}

// Box choice: a nonzero slot width and height take priority, each capped at 10000, with x and y in
// 0..1 spreading the box over the free room. For example, slot width 2000 at x 0.5 gives a left
// edge of round(0.5*8000) = 4000. Otherwise cutout uses cutout_bubble_box with the look's scale,
// and every other shape uses bubble_box. All values are in units of 10000 per screen side.
LiveBubbleLook Drive::look(std::uint32_t width, std::uint32_t height) const {
  const State s = snapshot();
  LiveBubbleLook out;
  if (s.slot_width != 0 && s.slot_height != 0) {
    const std::uint32_t w = std::min<std::uint32_t>(s.slot_width, 10000);
    const std::uint32_t h = std::min<std::uint32_t>(s.slot_height, 10000);
    const double x = clamp_or(s.x, 0.0, 1.0, 0.0);
    const double y = clamp_or(s.y, 0.0, 1.0, 0.0);
    out.box = NormRect{static_cast<std::uint32_t>(std::round(x * (10000.0 - w))),
                       static_cast<std::uint32_t>(std::round(y * (10000.0 - h))), w, h};
  } else if (s.shape == "cutout") {
    out.box = project::cutout_bubble_box(width, height, s.x, s.y, s.size, s.shape_look.scale);
  } else {
    out.box = project::bubble_box(s.shape, width, height, s.x, s.y, s.size);
  }
  // Circle and square boxes are made square in pixels: the smaller pixel side is converted back
  // per axis. For example, on a 16x9 screen a 2000x2000 box gives pw 3.2 and ph 1.8, so side 1.8,
  // width round(1.8/16*10000) = 1125 and height 2000.
  if (s.shape == "circle" || s.shape == "square") {
    const double pw = out.box.width * static_cast<double>(width) / 10000.0;
    const double ph = out.box.height * static_cast<double>(height) / 10000.0;
    const double side = pw > 0 && ph > 0 ? std::min(pw, ph) : std::max(pw, 1.0);
    const auto norm = [side](std::uint32_t screen) {
      const double v = std::round(side / screen * 10000.0);
      return static_cast<std::uint32_t>(std::clamp(v, 1.0, 10000.0));
    };
    out.box.width = norm(width);
    out.box.height = norm(height);
  }
  // The look carries the live size and border, so book writes and chrome marks see them together
  // with the crop settings.
  out.look = s.shape_look;
  out.look.size = s.size;
  out.look.border = s.border;
  out.circle = s.shape == "circle";
  out.rounded_square = s.shape == "rounded-square";
  out.cutout = s.shape == "cutout";
  out.border = s.border;
  out.hidden = s.hidden;
  out.mirror = s.mirror;
  return out;
}

// Position is read before lists_mutex_ is taken, so the two locks are never held at once. A change
// below MOVE_STEP in x, y and size adds nothing. A last sample stamped at or after time_ms is
// replaced; for example, a move at time 0 right after open overwrites the opening sample.
void Drive::sample_move(std::uint64_t time_ms) {
  const Travel p = position();
  std::lock_guard lock(lists_mutex_);
  if (!moves_.empty()) {
    const project::MoveSample& last = moves_.back();
    if (std::fabs(last.x - p.x) < MOVE_STEP && std::fabs(last.y - p.y) < MOVE_STEP &&
        std::fabs(last.size - p.size) < MOVE_STEP) {
      return;
    }
    if (last.time_ms >= time_ms) moves_.pop_back();
  }
  moves_.push_back({time_ms, p.x, p.y, p.size});
}

// look(16, 9) is used only for its look and flags; the box it computes is ignored. A mark is
// skipped when shape, border, mirror and hidden all match the last one, so a change to the look
// alone adds no mark. The same replace rule as sample_move applies to marks stamped at or after
// time_ms.
void Drive::note_chrome(std::uint64_t time_ms) {
  const LiveBubbleLook now = look(16, 9);
  const std::string shape = shape_name();
  std::lock_guard lock(lists_mutex_);
  if (!marks_.empty()) {
    const project::ChromeMark& last = marks_.back();
    if (last.shape == shape && last.border == now.border && last.mirror == now.mirror &&
        last.hidden == now.hidden) {
      return;
    }
    if (last.time_ms >= time_ms) marks_.pop_back();
  }
  marks_.push_back({shape, now.look, time_ms, now.border, now.mirror, now.hidden});
}

// x and y are stored even when the change is within CHANGE_STEP and are not clamped here. Only a
// real change raises dirty_ and returns true.
bool Drive::set_travel(double x, double y) {
  bool moved = false;
  {
    std::lock_guard lock(state_mutex_);
    moved = differs(x, state_.x) || differs(y, state_.y);
    state_.x = x;
    state_.y = y;
  }
  if (moved) dirty_.store(true);
  return moved;
}

// Zero slots make look() compute the box from shape and size instead of the fixed slot. For that
// reason it is called whenever size, shape or the cutout scale changes.
void Drive::clear_slots() {
  std::lock_guard lock(state_mutex_);
  state_.slot_width = 0;
  state_.slot_height = 0;
}

// A missing display id is shown as 1.
LiveBubbleView live_view_of(const Drive& drive) {
  const Drive::State s = drive.snapshot();
  LiveBubbleView view;
  view.shape = s.shape;
  view.cutout_quality = s.cutout_quality;
  view.display_id = s.display_id.value_or(1);
  view.x = s.x;
  view.y = s.y;
  view.size = s.size;
  view.border = s.border;
  view.mirror = s.mirror;
  view.hidden = s.hidden;
  return view;
}

// Runs only when dirty and a bubbles path exists. exchange clears the flag before the write, so an
// edit made during the write raises it again for the next flush. The row is merged into the file's
// current text by upsert. A failed write raises dirty_ again and returns before seen state or the
// live file are touched.
void Drive::flush() {
  if (!dirty_.exchange(false) || !bubbles_path) return;
  const LiveBubbleView view = live_view_of(*this);
  bubble_chrome::BubbleFileRow row;
  row.shape = view.shape;
  row.cutout_quality = view.cutout_quality;
  row.x = view.x;
  row.y = view.y;
  row.size = view.size;
  row.display_id = *view.display_id;
  row.mirror = view.mirror;
  row.border = view.border;
  row.hidden = view.hidden;
  const std::string text = read_text(*bubbles_path).value_or("[]");
  if (!write_text(*bubbles_path, bubble_chrome::upsert_camera_bubble_json(text, row))) {
    dirty_.store(true);
    return;
  }
  {
    // Records what was just written as seen, along with the file's new mtime, so reload_external
    // does not take this process's own write for an outside edit.
    std::lock_guard lock(state_mutex_);
    state_.seen = SeenBubble{row.size, row.x, row.y, row.shape, row.cutout_quality,
                             row.border, row.mirror, row.hidden};
    if (const auto t = mtime(*bubbles_path)) state_.bubbles_seen_at = t;
  }
  // The live file carries wall-clock milliseconds (floored at 0) and this process id, and toolbar
  // is always false. A failed write is ignored.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seen_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const json::Value live = json::Value::object({{"border", view.border},
                                                {"cutout_quality", view.cutout_quality},
                                                {"display_id", *view.display_id},
                                                {"hidden", view.hidden},
                                                {"mirror", view.mirror},
                                                {"pid", static_cast<std::uint64_t>(::getpid())},
                                                {"seen_ms", static_cast<std::uint64_t>(seen_ms)},
                                                {"shape", view.shape},
                                                {"size", view.size},
                                                {"toolbar", false},
                                                {"x", view.x},
                                                {"y", view.y}});
  (void)write_text(bubbles_path->parent_path() / LIVE_FILE, json::to_string(live));
}

// Works in two stages. First the shape book is reloaded when its mtime is newer than the last one
// seen, and a changed cutout scale clears the slots. Then the bubbles row for this display is
// reread.
void Drive::reload_external() {
  if (!bubbles_path) return;
  const fs::path book_path = bubbles_path->parent_path() / SHAPE_BOOK_FILE;
  const std::uint32_t display = display_or_one();
  if (const auto book_time = mtime(book_path)) {
    const State s = snapshot();
    if (!s.book_seen_at || *s.book_seen_at < *book_time) {
      const project::ShapeLook look = load_shape_book(*bubbles_path, display, s.shape, s.size, s.border);
      const bool cutout_scale_changed = s.shape == "cutout" && differs(look.scale, s.shape_look.scale);
      {
        std::lock_guard lock(state_mutex_);
        state_.shape_look = look;
        state_.book_seen_at = book_time;
      }
      if (cutout_scale_changed) clear_slots();
    }
  }

  // The file is reread only when its mtime is newer than bubbles_seen_at. Unreadable, invalid or
  // non-array text returns without updating bubbles_seen_at, so the read is tried again on the
  // next call.
  const auto bubbles_time = mtime(*bubbles_path);
  if (!bubbles_time) return;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.bubbles_seen_at && !(*state_.bubbles_seen_at < *bubbles_time)) return;
  }
  const auto text = read_text(*bubbles_path);
  if (!text) return;
  const auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return;
  const json::Value* element = row_of(*parsed, display);
  // With no row for this display, seen is dropped. Every field of a row that appears later then
  // counts as new.
  if (!element) {
    std::lock_guard lock(state_mutex_);
    state_.bubbles_seen_at = bubbles_time;
    state_.seen.reset();
    return;
  }

  // Fields are compared against the last seen row, not the live state. Only fields edited outside
  // since the last read or write are applied, so local edits survive rows whose fields did not
  // change. With no seen row, every present field counts as changed; a field absent from the fresh
  // row never does.
  const SeenBubble fresh = seen_bubble(*element);
  const State s = snapshot();
  const SeenBubble old = s.seen.value_or(SeenBubble{});
  const bool had_old = s.seen.has_value();
  const auto number_changed = [&](const std::optional<double>& now, const std::optional<double>& before) {
    return now && (!had_old || !before || differs(*now, *before));
  };
  const auto value_changed = [&](const auto& now, const auto& before) {
    return now && (!had_old || !before || *now != *before);
  };

  bool changed_look = false;
  const bool shape_changed = value_changed(fresh.shape, old.shape);
  if (shape_changed) {
    // An unparseable shape, or one equal to the current shape, is ignored here. shape_changed
    // stays true, so the look is still reloaded from the book below.
    if (auto word = project::parse_bubble_shape(*fresh.shape); word && *word != s.shape) {
      {
        std::lock_guard lock(state_mutex_);
        state_.shape = *word;
      }
      changed_look = true;
      clear_slots();
    }
  }
  if (number_changed(fresh.size, old.size)) {
    // The outside size is clamped to 0.12..0.6, and a non-finite size becomes 0.22.
    const double v = clamp_or(*fresh.size, 0.12, 0.6, 0.22);
    bool resized = false;
    {
      std::lock_guard lock(state_mutex_);
      if (differs(v, state_.size)) {
        state_.size = v;
        resized = true;
      }
    }
    if (resized) {
      clear_slots();
      changed_look = true;
    }
  }
  // The position is applied only when both x and y are present in the row.
  if ((number_changed(fresh.x, old.x) || number_changed(fresh.y, old.y)) && fresh.x && fresh.y) {
    if (set_travel(*fresh.x, *fresh.y)) {
      dirty_.store(false);  // the file holds it already
      changed_look = true;
    }
  }
  {
    // Flags are copied as-is, with no tolerance and no check against the current state.
    std::lock_guard lock(state_mutex_);
    if (value_changed(fresh.border, old.border)) state_.border = *fresh.border;
    if (value_changed(fresh.mirror, old.mirror)) state_.mirror = *fresh.mirror;
    if (value_changed(fresh.hidden, old.hidden)) state_.hidden = *fresh.hidden;
  }
  if (value_changed(fresh.cutout_quality, old.cutout_quality)) {
    // Quality words that project::parse_cutout_quality rejects are ignored.
    if (auto word = project::parse_cutout_quality(*fresh.cutout_quality)) {
      std::lock_guard lock(state_mutex_);
      state_.cutout_quality = *word;
    }
  }
  {
    std::lock_guard lock(state_mutex_);
    state_.seen = fresh;
  }
  // After a shape change, the look is reloaded with the updated size and border. The book's mtime
  // is recorded so the first stage does not load it again.
  if (shape_changed) {
    const State now = snapshot();
    const project::ShapeLook look = load_shape_book(*bubbles_path, display, *fresh.shape, now.size, now.border);
    const auto book_time = mtime(book_path);
    std::lock_guard lock(state_mutex_);
    state_.shape_look = look;
    if (book_time) state_.book_seen_at = book_time;
  }
  {
    std::lock_guard lock(state_mutex_);
    state_.bubbles_seen_at = bubbles_time;
  }
  // A chrome mark is always attempted. A move sample is taken only when shape, size or position
  // changed.
  const std::uint64_t t = elapsed_ms();
  note_chrome(t);
  if (changed_look) sample_move(t);
}

// ---- the live bubble

std::shared_ptr<Drive> LiveBubble::current() const {
  // Returns a copy of the shared_ptr, so the Drive stays alive for the caller even if close runs
  // meanwhile.
  std::lock_guard lock(mutex_);
  return drive_;
}

// Restarts the elapsed clock that stamps later samples and marks. Returns false when no bubble is
// open.
bool LiveBubble::mark_take_started() {
  const auto drive = current();
  if (!drive) return false;
  drive->stamp_started(Drive::Clock::now());
  return true;
}

// An unparseable shape returns its error before the current bubble is closed. Non-finite x or y
// become 1. With a slot and a non-cutout shape, size comes from the slot width, e.g. 2500 gives
// 0.25, clamped to 0.01..1. Otherwise the requested size is clamped to 0.12..0.6 with 0.22 as
// fallback. An unknown quality becomes "balanced".
std::expected<std::string, std::string> LiveBubble::open(const CameraOverlayRequest& request) {
  auto shape = project::parse_bubble_shape(request.shape);
  if (!shape) return std::unexpected(std::move(shape.error()));
  const double x = clamp_or(request.x, 0.0, 1.0, 1.0);
  const double y = clamp_or(request.y, 0.0, 1.0, 1.0);
  double size = 0.22;
  if (request.slot_width != 0 && request.slot_height != 0 && *shape != "cutout") {
    size = std::clamp(request.slot_width / 10000.0, 0.01, 1.0);
  } else {
    size = clamp_or(request.size, 0.12, 0.6, 0.22);
  }
  std::string quality = project::parse_cutout_quality(request.cutout_quality).value_or("balanced");
  (void)close(0);

  // Any previous drive has just been closed with length 0, so its segments end at its own elapsed
  // time.
  auto drive = std::make_shared<Drive>(request.take_path, request.bubbles_path);
  // State is written without the lock because the new Drive is not shared until it is stored in
  // drive_ below.
  Drive::State& s = drive->state_;
  // A display id of 0 counts as unset.
  if (request.display_id && *request.display_id != 0) s.display_id = request.display_id;
  const std::uint32_t display = s.display_id.value_or(1);
  // seen and bubbles_seen_at are seeded from the file as it is now, so reload_external reacts only
  // to later edits.
  if (request.bubbles_path) {
    s.bubbles_seen_at = mtime(*request.bubbles_path);
    if (const auto text = read_text(*request.bubbles_path)) {
      if (const auto parsed = json::parse(*text)) {
        if (const json::Value* row = row_of(*parsed, display)) s.seen = seen_bubble(*row);
      }
    }
  }
  s.x = x;
  s.y = y;
  s.size = size;
  s.shape = *shape;
  s.mirror = request.mirror;
  s.border = request.border;
  s.hidden = request.hidden;
  s.cutout_quality = std::move(quality);
  s.slot_width = request.slot_width;
  s.slot_height = request.slot_height;
  // The book look is read after size and border are set, because look_from_book takes both.
  if (request.bubbles_path) {
    s.shape_look = load_shape_book(*request.bubbles_path, display, s.shape, s.size, s.border);
  }
  // The clock start, the sample at 0 and the mark at 0 together give the first segment's starting
  // values.
  drive->stamp_started(Drive::Clock::now());
  drive->sample_move(0);
  drive->note_chrome(0);
  {
    std::lock_guard lock(mutex_);
    drive_ = std::move(drive);
  }
  // ON_SCREEN_NOTE is returned only for on-screen requests; otherwise the result is an empty
  // string.
  return request.on_screen ? std::string(ON_SCREEN_NOTE) : std::string();
}

// The Drive is moved out under the lock, so a second close finds none and returns an empty list.
// length_ms 0 means the Drive's own elapsed time is used, at least 1.
std::vector<project::BubbleSegment> LiveBubble::close(std::uint64_t length_ms) {
  std::shared_ptr<Drive> drive;
  {
    std::lock_guard lock(mutex_);
    drive = std::move(drive_);
    drive_.reset();
  }
  if (!drive) return {};
  if (drive->bubbles_path) {
    std::error_code ignored;
    fs::remove(drive->bubbles_path->parent_path() / LIVE_FILE, ignored);
  }
  const std::uint64_t end = length_ms != 0 ? length_ms : std::max<std::uint64_t>(drive->elapsed_ms(), 1);
  drive->sample_move(end);
  drive->note_chrome(end);
  // The final sample and mark at end close the last segment. If segments_from_moves fails, the
  // result is an empty list and no file is written.
  auto segments = project::segments_from_moves(end, drive->shape_name(), drive->moves());
  if (!segments) return {};
  project::apply_chrome_marks(*segments, drive->marks());
  const fs::path name = drive->take_path.filename();
  // The sidecar file is the take's file name plus ".bubbles.json" in the same folder, e.g.
  // clip.mov gives clip.mov.bubbles.json. The name is converted to UTF-8 lossily. It is written
  // only when there are segments.
  if (!segments->empty() && !name.empty()) {
    const fs::path side = drive->take_path.parent_path() / (json::from_utf8_lossy(name.string()) + ".bubbles.json");
    if (auto text = json::to_file_text(*segments)) (void)write_text(side, *text);
  }
  return std::move(*segments);
}

// ---- read-outs

std::optional<std::string> LiveBubble::live_shape() const {
  const auto drive = current();
  if (!drive) return std::nullopt;
  return drive->shape_name();
}

bool LiveBubble::camera_hidden() const {
  const auto drive = current();
  return drive && drive->hidden();
}

// look(1, 1) is enough because only flags are read. A cutout reports circle, rounded-square and
// border all false, and keeps mirror.
std::optional<BubblePaint> LiveBubble::saved_paint() const {
  const auto drive = current();
  if (!drive) return std::nullopt;
  const LiveBubbleLook l = drive->look(1, 1);
  if (l.cutout) return BubblePaint{false, false, false, l.mirror};
  return BubblePaint{l.circle, l.rounded_square, l.border, l.mirror};
}

std::optional<std::uint32_t> LiveBubble::display() const {
  const auto drive = current();
  if (!drive) return std::nullopt;
  return drive->display();
}

// Sets the display only when none is set yet; 0 is ignored. It locks the drive's state_mutex_
// directly.
void LiveBubble::note_unset_display(std::uint32_t display) {
  if (display == 0) return;
  const auto drive = current();
  if (!drive) return;
  std::lock_guard lock(drive->state_mutex_);
  if (!drive->state_.display_id) drive->state_.display_id = display;
}

// The first nonzero id wins: (0, 3) gives 3, and (nullopt, 0) gives nullopt.
std::optional<std::uint32_t> overlay_display_id(std::optional<std::uint32_t> first,
                                                std::optional<std::uint32_t> second) {
  if (first && *first != 0) return first;
  if (second && *second != 0) return second;
  return std::nullopt;
}

// Inverts look()'s slot placement: x = box.x / (10000 - width), capped at 1, so x 4000 with width
// 2000 gives 0.5. A box spanning the full side gives 0. Size is the width fraction clamped to
// 0.12..0.6.
Travel travel_from_norm(const NormRect& box) {
  const auto along = [](std::uint32_t at, std::uint32_t side) {
    if (side >= 10000) return 0.0;
    return std::min(1.0, at / (10000.0 - side));
  };
  return {along(box.x, box.width), along(box.y, box.height), std::clamp(box.width / 10000.0, 0.12, 0.6)};
}

// A Camera scene leaves the request untouched. An unknown shape falls back to widescreen. The
// regions are the full screen first, then the bubble box. round_camera is set only for circle.
void place_overlay_region(kestro::protocol::RecordRequest& request, std::string_view shape_text,
                          std::uint32_t width, std::uint32_t height, double x, double y, double size,
                          double scale) {
  if (request.scene == kestro::protocol::CaptureScene::Camera) return;
  const std::string shape = project::parse_bubble_shape(shape_text).value_or("widescreen");
  const NormRect box = shape == "cutout" ? project::cutout_bubble_box(width, height, x, y, size, scale)
                                         : project::bubble_box(shape, width, height, x, y, size);
  request.layout = kestro::protocol::LayoutMode::Custom;
  request.regions = {NormRect{0, 0, 10000, 10000}, box};
  request.round_camera = shape == "circle";
}

// ---- changes

void LiveBubble::sync() {
  // Outside edits are pulled before flushing. A position taken from the file clears dirty_, so it
  // is not written straight back.
  const auto drive = current();
  if (!drive) return;
  drive->reload_external();
  drive->flush();
}

// Applies the patch in a fixed order: shape, then look numbers and size, then position, then flags
// and quality. It then marks chrome, saves the book and flushes. Returns false only when no bubble
// is open.
bool LiveBubble::apply(const LiveBubblePatch& patch) {
  const auto drive = current();
  if (!drive) return false;
  Drive& d = *drive;
  bool changed = false;
  const std::uint32_t display = d.display_or_one();

  // Without a bubbles path, the new shape takes its built-in default look. With one, the old
  // shape's look is saved to the book first. The new shape's book look is then loaded, with size
  // and border taken from it unless the patch sets them. When the patch carries crop, scale or
  // radius, the current look is kept and the patch numbers overwrite it below.
  if (patch.shape) {
    const auto word = project::parse_bubble_shape(*patch.shape);
    const Drive::State s = d.snapshot();
    if (word && *word != s.shape) {
      const bool has_look_numbers = patch.crop || patch.scale || patch.radius;
      if (!d.bubbles_path) {
        std::lock_guard lock(d.state_mutex_);
        d.state_.shape = *word;
        d.state_.slot_width = d.state_.slot_height = 0;
        d.state_.shape_look = default_look_of(*word);
      } else {
        project::ShapeLook old = s.shape_look;
        old.size = s.size;
        old.border = s.border;
        save_shape_book(*d.bubbles_path, display, s.shape, old, s.size, s.border);
        if (!has_look_numbers) {
          const project::ShapeLook look = load_shape_book(*d.bubbles_path, display, *word, s.size, s.border);
          std::lock_guard lock(d.state_mutex_);
          d.state_.shape_look = look;
          d.state_.shape = *word;
          if (!patch.size) d.state_.size = std::clamp(look.size, 0.12, 0.6);
          if (!patch.border) d.state_.border = look.border;
          d.state_.slot_width = d.state_.slot_height = 0;
        } else {
          std::lock_guard lock(d.state_mutex_);
          d.state_.shape = *word;
          d.state_.slot_width = d.state_.slot_height = 0;
        }
      }
      changed = true;
    }
  }

  {
    // All look numbers are copied under one lock, and clamp_shape_look runs only if something was
    // copied. A changed cutout scale counts as a change and clears the slots, because the cutout
    // box depends on it.
    std::lock_guard lock(d.state_mutex_);
    const double scale_before = d.state_.shape_look.scale;
    project::ShapeLook& look = d.state_.shape_look;
    bool copied = false;
    const auto copy = [&](const std::optional<double>& from, double& to) {
      if (from) {
        to = *from;
        copied = true;
      }
    };
    copy(patch.crop, look.crop);
    copy(patch.scale, look.scale);
    copy(patch.pan_x, look.pan_x);
    copy(patch.pan_y, look.pan_y);
    copy(patch.radius, look.radius);
    copy(patch.feather, look.feather);
    copy(patch.feather_opacity, look.feather_opacity);
    copy(patch.edge, look.edge);
    copy(patch.threshold, look.threshold);
    if (patch.shadow) {
      look.shadow = *patch.shadow;
      copied = true;
    }
    if (copied) look = project::clamp_shape_look(look);
    if (d.state_.shape == "cutout" && differs(look.scale, scale_before)) {
      changed = true;
      d.state_.slot_width = d.state_.slot_height = 0;
    }
    if (patch.size) {
      const double v = clamp_or(*patch.size, 0.12, 0.6, 0.22);
      if (differs(v, d.state_.size)) {
        d.state_.size = v;
        changed = true;
        d.state_.slot_width = d.state_.slot_height = 0;
      }
    }
  }

  // A missing axis keeps its current value.
  if (patch.x || patch.y) {
    const Travel p = d.position();
    if (d.set_travel(patch.x.value_or(p.x), patch.y.value_or(p.y))) changed = true;
  }
  {
    // Flag and quality changes raise dirty_ directly but do not set changed, so they add no move
    // sample; note_chrome below records them.
    std::lock_guard lock(d.state_mutex_);
    const auto flag = [&](const std::optional<bool>& from, bool& to) {
      if (from && *from != to) {
        to = *from;
        d.dirty_.store(true);
      }
    };
    flag(patch.border, d.state_.border);
    flag(patch.mirror, d.state_.mirror);
    flag(patch.hidden, d.state_.hidden);
    if (patch.cutout_quality) {
      if (auto word = project::parse_cutout_quality(*patch.cutout_quality);
          word && *word != d.state_.cutout_quality) {
        d.state_.cutout_quality = std::move(*word);
        d.dirty_.store(true);
      }
    }
  }
  d.note_chrome(d.elapsed_ms());

  // Any look-related field in the patch, even one equal to the current value, saves the current
  // look to the book under the current shape. The book's mtime is then recorded so reload_external
  // skips this process's own write.
  const bool look_touched = patch.shape || patch.size || patch.border || patch.shadow || patch.crop ||
                            patch.scale || patch.pan_x || patch.pan_y || patch.radius || patch.feather ||
                            patch.feather_opacity || patch.edge || patch.threshold;
  if (look_touched && d.bubbles_path) {
    const LiveBubbleLook now = d.look(16, 9);
    save_shape_book(*d.bubbles_path, display, d.shape_name(), now.look, now.look.size, now.look.border);
    if (const auto t = mtime(d.bubbles_path->parent_path() / SHAPE_BOOK_FILE)) {
      std::lock_guard lock(d.state_mutex_);
      d.state_.book_seen_at = t;
    }
  }
  // Only position, size, shape or cutout scale changes add a move sample. flush runs every time
  // but writes only when dirty.
  if (changed) {
    d.dirty_.store(true);
    d.sample_move(d.elapsed_ms());
  }
  d.flush();
  return true;
}

// Returns the new hidden value, or nullopt when no bubble is open.
std::optional<bool> LiveBubble::toggle_hidden() {
  const auto drive = current();
  if (!drive) return std::nullopt;
  LiveBubblePatch patch;
  patch.hidden = !drive->hidden();
  if (!apply(patch)) return std::nullopt;
  return *patch.hidden;
}

// Returns false for 0 or for the same display. Pending edits are flushed first, because flush
// writes the row keyed by the current display.
bool LiveBubble::retarget_display(std::uint32_t display) {
  if (display == 0) return false;
  const auto drive = current();
  if (!drive || drive->display() == display) return false;
  if (drive->dirty() && drive->bubbles_path) drive->flush();
  bool cutout = false;
  {
    std::lock_guard lock(drive->state_mutex_);
    drive->state_.display_id = display;
    cutout = drive->state_.shape == "cutout";
  }
  // For a cutout only, the slots are cleared. seen is set to the current state and the file's
  // mtime is recorded, so the new display's row is not reread until the file changes, and is then
  // compared against the current values.
  if (cutout) {
    drive->clear_slots();
    const auto t = drive->bubbles_path ? mtime(*drive->bubbles_path) : std::nullopt;
    {
      std::lock_guard lock(drive->state_mutex_);
      Drive::State& s = drive->state_;
      if (t) s.bubbles_seen_at = t;
      s.seen = SeenBubble{s.size, s.x, s.y, s.shape, s.cutout_quality, s.border, s.mirror, s.hidden};
    }
    drive->sample_move(drive->elapsed_ms());
  }
  return true;
}

std::optional<LiveBubbleView> LiveBubble::view() const {
  const auto drive = current();
  if (!drive) return std::nullopt;
  return live_view_of(*drive);
}

}  // namespace kestro::capture::overlay

namespace kestro::capture::bubble_chrome {

namespace json = kestro::json;
namespace fs = std::filesystem;

// Display 0 is read as 1, and only the first matching row is used. Fields that are missing or of
// the wrong type keep BubbleFileRow's defaults. Unreadable, non-UTF-8 or non-array text gives
// nullopt.
std::optional<BubbleFileRow> bubble_row_in(const fs::path& bubbles_path, std::uint32_t display) {
  if (display == 0) display = 1;
  auto text = kestro::sys::read_file(bubbles_path);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  const auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const json::Value& item : *parsed->if_array()) {
    const json::Value* id = item.find("display_id");
    if (!id || !id->is_u64() || *id->as_u64() != display) continue;
    BubbleFileRow row;
    row.display_id = display;
    const auto text_of = [&](std::string_view key, std::string& to) {
      if (const json::Value* v = item.find(key); v && v->is_string()) to = *v->if_string();
    };
    const auto number_of = [&](std::string_view key, double& to) {
      if (const json::Value* v = item.find(key); v && v->is_number()) to = *v->as_f64();
    };
    const auto flag_of = [&](std::string_view key, bool& to) {
      if (const json::Value* v = item.find(key); v && v->is_bool()) to = *v->as_bool();
    };
    text_of("shape", row.shape);
    text_of("cutout_quality", row.cutout_quality);
    number_of("x", row.x);
    number_of("y", row.y);
    number_of("size", row.size);
    flag_of("mirror", row.mirror);
    flag_of("border", row.border);
    flag_of("hidden", row.hidden);
    return row;
  }
  return std::nullopt;
}

// Reads camera-bubbles.json in the settings folder for the given display.
std::optional<BubbleFileRow> saved_bubble_row(std::uint32_t display) {
  return bubble_row_in(kestro::sys::settings_folder() / "camera-bubbles.json", display);
}

// Text that does not parse to an array is replaced by an empty array, so its previous content is
// dropped. In the first row with a matching display_id, these keys are overwritten and any other
// keys are kept. With no match, the object is appended.
std::string upsert_camera_bubble_json(std::string_view text, const BubbleFileRow& row) {
  auto parsed = json::parse(text);
  json::Value array = parsed && parsed->is_array() ? std::move(*parsed) : json::Value(json::Array{});
  const json::Value object = json::Value::object({{"border", row.border},
                                                  {"cutout_quality", row.cutout_quality},
                                                  {"display_id", row.display_id},
                                                  {"hidden", row.hidden},
                                                  {"mirror", row.mirror},
                                                  {"shape", row.shape},
                                                  {"size", row.size},
                                                  {"x", row.x},
                                                  {"y", row.y}});
  bool placed = false;
  for (json::Value& item : *array.if_array()) {
    const json::Value* id = item.find("display_id");
    if (!id || !id->is_u64() || *id->as_u64() != row.display_id) continue;
    for (const auto& [key, value] : *object.if_object()) item[key] = value;
    placed = true;
    break;
  }
  if (!placed) array.push_back(object);
  return json::to_string(array);
}

}  // namespace kestro::capture::bubble_chrome
