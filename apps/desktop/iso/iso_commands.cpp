/*
 * Starts and stops the project recording that captures each chosen source to its own file, and
 * serves the open project's people with their face images. start_iso_session checks its inputs,
 * claims the iso slot while holding the live-stream slot, stops the preview, starts the engine
 * into a "session-{ms}" folder, saves project.json, sets that folder as the open project and
 * stores the running session in the slot. Any failure after the preview stops goes through
 * start_failed, and IsoClaim gives the claim back. stop_iso_session takes the session out of the
 * slot and stops it, then builds and writes the first-cut timeline, project and transcript files
 * before restarting the preview. IsoStopping holds the slot in its stopping phase until that work
 * returns. The face helpers grab one camera frame with ffmpeg and read it back as Base64 or as
 * 64x64 BGRA.
 */
#include "iso/iso_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "app/app_errors.hpp"
#include "app/storage.hpp"
#include "iso/iso_errors.hpp"
#include "kestro/capture/overlay.hpp"
#include "kestro/json/text.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/project/model/brand.hpp"
#include "kestro/project/model/first_cut.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/model/transcript.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "library/media.hpp"
#include "session/camera_bubble.hpp"
#include "session/services.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "session/studio_services.hpp"
#include "timeline/project_tracks.hpp"

namespace kestrova::iso {
namespace {

namespace fs = std::filesystem;
namespace project = kestro::project;
using kestro::capture::IsoSession;
using kestro::capture::IsoSource;
namespace overlay = kestro::capture::overlay;

// This is the error sentence returned whenever a lock reports itself poisoned.
constexpr std::string_view POISONED = kestro::sys::POISONED_LOCK;
// This is the timeline length used when no track's duration probes above zero: 15000 ms, which is
// 15 s.
constexpr std::uint64_t DEFAULT_SESSION_MS = 15000;

std::unexpected<std::string> fail(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// A regular file (links followed): only such a file is read whole or handed to ffmpeg, so a FIFO or a device
// named in project.json cannot hang or exhaust the program.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw. A failed stat yields false, and so does an empty path,
  // such as a person's unset face_path.
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::optional<std::string> read_regular_file(const fs::path& path) {
  // Both a non-regular path and a failed read give nullopt, so callers cannot tell the two apart.
  if (!regular_file_at(path)) return std::nullopt;
  auto bytes = kestro::sys::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// On a poisoned lock this sets `poisoned` and returns nullopt. Otherwise it returns the stored
// value, which is itself empty when no project is open.
std::optional<fs::path> open_project_folder(AppSession& session, bool& poisoned) {
  auto open = session.iso.open_project.lock();
  poisoned = !open;
  if (!open) return std::nullopt;
  return **open;
}

// The restart's result is discarded, because this runs on error paths that already have their own
// sentence to return.
void restart_preview_ignoring(AppSession& session) {
  (void)session.services.studio.restart_preview(session);
}

// Gives up the start's claim of the slot (when it made one) if the start fails.
class IsoClaim {
 public:
  // An empty generation means the start's Start step did not move the slot. The destructor then
  // gives nothing up, and store() refuses.
  IsoClaim(AppSession& session, std::optional<std::uint64_t> generation)
      : session_(session), generation_(generation) {}
  ~IsoClaim() {
    // lock_ignoring_poison lets the give-up run even on a poisoned slot. It runs on every early
    // return of the start, because only store() clears generation_.
    if (generation_) session_.iso.slot.lock_ignoring_poison()->step(app::SlotStep::GiveUp, *generation_);
  }
  IsoClaim(const IsoClaim&) = delete;
  IsoClaim& operator=(const IsoClaim&) = delete;

  // Stores the running session; false when the slot was not this start's to store into (the session is then
  // handed back in `running`).
  bool store(std::shared_ptr<IsoSession>& running) {
    // Without a claim there is nothing to store into, so the caller's clean-up ends the session.
    if (!generation_) return false;
    auto slot = session_.iso.slot.lock();
    if (!slot) return false;
    // The Started step carries this start's generation. On any answer other than Moved, the slot
    // hands the session back as the payload.
    auto started = (*slot)->step(app::SlotStep::Started, *generation_, std::move(running));
    if (started.answer != app::SlotAnswer::Moved) {
      running = std::move(started.payload);
      return false;
    }
    // The claim is fulfilled here, so the destructor must not give it up.
    generation_.reset();
    return true;
  }

 private:
  AppSession& session_;
  std::optional<std::uint64_t> generation_;
};

// Frees the slot once the stop is done with the session's project, whatever it answers.
struct IsoStopping {
  AppSession& session;
  // This runs on every return of stop_iso_session after `stopping` is declared, error returns
  // included, and runs even if the slot is poisoned.
  ~IsoStopping() { session.iso.slot.lock_ignoring_poison()->step(app::SlotStep::Stopped); }
};

// The clean-up of a start that failed after the preview was stopped.
std::unexpected<std::string> start_failed(AppSession& session, std::string sentence) {
  (void)session.services.iso.close_camera_overlay(session, 0);
  // The overlay is closed with length 0 before the preview restarts, which undoes the start's
  // stop_preview and any overlay it opened.
  restart_preview_ignoring(session);
  return std::unexpected(std::move(sentence));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Start.

IsoSource iso_source(const ChosenSource& source) {
  // The display id wins over the camera index. For example, {display, 2} gives "display-2",
  // {camera, index 1} gives "camera-1", and a microphone with neither gives "microphone-0".
  const std::uint32_t number = source.display_id.value_or(source.camera_index.value_or(0));
  return IsoSource{.source_id = fmt::format("{}-{}", source.kind, number),
                   .kind = source.kind,
                   .label = source.label,
                   .display_id = source.display_id,
                   .camera_index = source.camera_index};
}

std::string session_name(std::string_view purpose) {
  if (purpose.empty()) return "Session";
  // When there is no newline, find returns npos and substr keeps the whole purpose.
  std::string_view first = purpose.substr(0, purpose.find('\n'));
  // Example: "  Demo \r\nmore" gives the first line "  Demo \r", then "  Demo ", which trims to
  // "Demo". A whitespace-only purpose gives "" rather than "Session".
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(kestro::json::trim(first));
}

std::string open_iso_overlay(AppSession& session, const std::vector<ChosenSource>& sources,
                             const fs::path& take) {
  // A source counts as a camera by its kind or by carrying a camera_index, whatever its kind.
  const bool camera = std::ranges::any_of(
      sources, [](const ChosenSource& s) { return s.kind == "camera" || s.camera_index.has_value(); });
  const bool screen = std::ranges::any_of(sources, [](const ChosenSource& s) {
    return s.display_id.has_value() || s.kind == "screen" || s.kind == "display";
  });
  // The bubble only makes sense over a screen with a camera. Otherwise any open overlay is closed
  // and the note is empty.
  if (!camera || !screen) {
    (void)session.services.iso.close_camera_overlay(session, 0);
    return {};
  }
  std::optional<std::uint32_t> display;
  for (const ChosenSource& s : sources) {
    // A display id of 0 is treated as unset, so the search takes the first nonzero one.
    if (s.display_id && *s.display_id != 0) {
      display = s.display_id;
      break;
    }
  }
  // The list is always read, as the engine's listing settles the automatic display.
  auto list = session.services.sources.list_sources
                  ? session.services.sources.list_sources()
                  : std::expected<kestro::protocol::SourceList, kestro::protocol::EngineError>(
                        std::unexpect, kestro::protocol::EngineError::no_display());
  // The engine's automatic display is used only when no source named a nonzero one. Without a
  // list_sources service the error value skips this step.
  if (!display && list && list->auto_display_id && *list->auto_display_id != 0)
    display = list->auto_display_id;
  const fs::path home = kestro::sys::settings_home();
  // The bubble placement is looked up for the take's folder on the chosen display, falling back to
  // display 1.
  const auto bubble = session::camera_bubble_for_project(home, take.parent_path(), display.value_or(1));
  session::IsoOverlayOpening opening;
  opening.bubble_file = session::camera_bubble_path(home);
  opening.take = take;
  opening.display = display;
  opening.bubble.shape = bubble.shape;
  opening.bubble.x = bubble.x;
  opening.bubble.y = bubble.y;
  opening.bubble.size = bubble.size;
  opening.bubble.mirror = bubble.mirror;
  opening.bubble.border = bubble.border;
  opening.bubble.hidden = bubble.hidden;
  opening.cutout_quality = bubble.cutout_quality;
  // The overlay service's note is returned as is. Both callers discard it.
  return session.services.iso.open_camera_overlay(session, opening);
}

std::expected<void, std::string> start_iso_session(AppSession& session, std::string purpose, std::string host,
                                                   std::string role, std::vector<ChosenSource> sources,
                                                   std::optional<std::string> category_id,
                                                   std::optional<std::string> layout,
                                                   std::optional<std::vector<project::PlacedRegion>> regions,
                                                   std::optional<std::uint32_t> camera_b_index) {
  const std::optional<std::string> category = app::nonempty(std::move(category_id));
  // A missing category is refused before any lock is taken or the preview is touched.
  if (!category) return iso_refusal(IsoError::NoCategory);
  if (sources.empty()) return iso_refusal(IsoError::NoSources);

  // A stream that a stop has ended is waited for until it lets go, up to the stop's deadline.
  auto stream = session::lock_stream_slot_for_start(session.streaming);
  // A poisoned stream lock fails the start before any slot claim is made.
  if (!stream) return fail(POISONED);
  // The refusals come in this order: a running live stream first, then a busy quick capture.
  if (session::stream_runs(**stream)) return iso_refusal(IsoError::LiveStreamRuns);
  if (session.recording.busy()) return iso_refusal(IsoError::QuickCaptureRuns);
  // The claim: the slot moves from idle to starting under the live stream's lock, which the start holds to
  // its end. On a poisoned slot the claim is made too; the start then fails below, before it stores anything.
  std::optional<std::uint64_t> generation;
  {
    auto slot = session.iso.slot.lock_ignoring_poison();
    const bool poisoned = session.iso.slot.is_poisoned();
    if (!poisoned && slot->phase() != app::SlotPhase::Idle) return iso_refusal(IsoError::AlreadyRunning);
    // `generation` is set only when the Start step answers Moved. Otherwise the claim holds
    // nothing, and store() later fails the start with the poisoned sentence.
    if (const auto start = slot->step(app::SlotStep::Start); start.answer == app::SlotAnswer::Moved) {
      generation = start.generation;
    }
  }
  // From here on, every return other than the final one gives the claim back through the
  // destructor.
  IsoClaim claim(session, generation);

  (void)app::ensure_default_folder(kestro::sys::settings_home());
  // The folder and layout checks come before stop_preview, so these refusals leave the preview
  // running.
  const fs::path library = library_of(session);
  if (auto warning = app::folder_warning(library)) return std::unexpected(std::move(*warning));
  // The layout defaults to "pip". An unknown name is refused with that name in the sentence.
  const std::string layout_text = layout.value_or("pip");
  if (!kestro::protocol::layout_from_name(layout_text))
    return app::app_refusal(app::AppError::UnknownLayout, layout_text);

  // After this call, every failure returns through start_failed so that the preview restarts.
  session.services.iso.stop_preview(session);
  // The overlay stays on when the state lock cannot be taken.
  bool overlay_on = true;
  if (auto state = session.state.lock()) overlay_on = (*state)->camera_overlay;
  // This is where a claim made on a poisoned slot ends. The lock is only tested and is released at
  // once.
  if (auto iso = session.iso.slot.lock(); !iso) return start_failed(session, std::string(POISONED));

  const std::optional<std::uint64_t> started = kestro::sys::unix_millis();
  if (!started) return start_failed(session, iso_error(IsoError::ClockBeforeEpoch));
  // Example: a clock reading of 123456 ms gives the id "session-123456", and the folder
  // library/session-123456.
  const std::string id = fmt::format("session-{}", *started);
  const fs::path folder = library_of(session) / id;
  // The overlay's take points at session.mp4 inside the folder the engine is about to fill.
  if (overlay_on) {
    (void)open_iso_overlay(session, sources, folder / "session.mp4");
  } else {
    (void)session.services.iso.close_camera_overlay(session, 0);
  }
  std::vector<IsoSource> iso_sources;
  for (const ChosenSource& source : sources) iso_sources.push_back(iso_source(source));
  std::vector<std::string> exclude_apps;
  // These are the defaults used when the state lock fails: no excluded apps and a 1920 long edge.
  std::uint32_t long_edge = 1920;
  if (auto state = session.state.lock()) {
    exclude_apps = (*state)->exclude_apps;
    long_edge = (*state)->output_long_edge;
  }
  auto running = session.services.iso.start_iso(folder, iso_sources, std::move(exclude_apps), long_edge);
  // An engine refusal becomes the sentence, after the overlay is closed and the preview restarted.
  if (!running) return start_failed(session, running.error().to_string());

  project::Project record;
  record.id = id;
  record.name = session_name(purpose);
  record.purpose = purpose;
  record.brand_kit = project::default_brand_kit();
  record.people.push_back(project::Person{.id = "host", .name = host, .role = role, .face_path = ""});
  record.category_id = *category;
  record.layout = layout_text;
  // The session opens with a single layout change at 0 ms. The stop copies it into the timeline.
  record.layout_changes = {project::LayoutChange{.at_ms = 0, .layout = layout_text}};
  // The clock is read again after the engine start. If that read fails, the folder's id time is
  // used.
  record.started_unix_ms = kestro::sys::unix_millis().value_or(*started);
  record.regions = regions.value_or(std::vector<project::PlacedRegion>{});

  // The shared state only changes once the engine runs. Each placed region becomes a NormRect of
  // its x, y, width and height.
  if (auto state = session.state.lock()) {
    (*state)->layout = kestro::protocol::layout_named(layout_text);
    (*state)->camera_b_index = camera_b_index;
    (*state)->regions.clear();
    for (const project::PlacedRegion& r : record.regions) {
      (*state)->regions.push_back(kestro::protocol::NormRect{r.x, r.y, r.width, r.height});
    }
  }
  // The session is shared so that the slot can own it. Resetting this last owner ends the capture.
  auto session_box = std::make_shared<IsoSession>(std::move(*running));
  // project.json is written before the folder becomes the open project. The stop loads it back
  // from there.
  if (auto saved = project::save_project(folder, record); !saved) {
    session_box.reset();  // ends the session
    return start_failed(session, saved.error().to_string());
  }
  bool stored = false;
  // The folder is recorded as the open project before the session enters the slot.
  if (auto open = session.iso.open_project.lock()) {
    **open = folder;
    stored = true;
  }
  // The lock is released here: the preview restart of the clean-up reads the open project.
  if (!stored) {
    session_box.reset();
    return start_failed(session, std::string(POISONED));
  }
  // store() fails when no claim was made, when the slot is poisoned, or when the slot answers
  // other than Moved.
  if (!claim.store(session_box)) {
    session_box.reset();
    return start_failed(session, std::string(POISONED));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Stop.

std::optional<std::string> local_transcriber() {
  // The names are probed in this order, and the first one found wins.
  for (const char* name : {"whisper", "whisper-cli", "faster-whisper"}) {
    kestro::sys::ProcessSpec spec;
    spec.program = "which";
    spec.args = {name};
    // Each probe gets up to 10 s. A failed spawn or a nonzero exit moves on to the next name.
    auto out = kestro::sys::run(spec, std::chrono::seconds(10));
    if (!out || !out->status.success()) continue;
    // Output that is empty or not valid UTF-8 counts as not found.
    if (!kestro::json::is_valid_utf8(out->out) || kestro::json::trim(out->out).empty()) continue;
    return std::string(name);
  }
  return std::nullopt;
}

void save_camera_face(const fs::path& folder, std::vector<project::Person>& people,
                      const std::vector<project::TimelineTrack>& tracks) {
  // Only the first camera track is used, and the face goes to the first person, who at the start
  // is the host.
  const auto camera =
      std::ranges::find_if(tracks, [](const project::TimelineTrack& t) { return t.kind == "camera"; });
  if (camera == tracks.end() || people.empty()) return;
  project::Person& person = people.front();
  // The face path follows the "faces/{id}.jpg" layout of the session folder.
  const fs::path face = project::face_jpeg_path(folder, person.id);
  if (!kestro::sys::create_dirs(face.parent_path())) return;
  // ffmpeg writes into the pending file's path. The face path is only taken over through commit.
  auto pending = kestro::sys::PendingFile::for_output(face);
  if (!pending) return;
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  // The track's path as an absolute one: a relative name starting with "-" would read as an option.
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(camera->path), error);
  // "-ss 0" and "-frames:v 1" take the first frame, and "-q:v 3" sets the JPEG quality.
  spec.args = {"-y",
               "-hide_banner",
               "-loglevel",
               "error",
               "-ss",
               "0",
               "-i",
               error ? camera->path : absolute.native(),
               "-frames:v",
               "1",
               "-q:v",
               "3",
               pending->path().native()};
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return;
  // A run only counts when the exit succeeds, the output is nonempty and the commit succeeds.
  // Otherwise the person keeps its earlier face.
  if (!child->wait().success() || pending->size().value_or(0) == 0 || !pending->commit()) return;
  // The path is checked again before it is recorded, so people_dto and attach_saved_face only find
  // regular files.
  if (!regular_file_at(face)) return;
  project::remember_face(person, face);
}

std::expected<project::Timeline, std::string> stop_iso_session(AppSession& session) {
  std::shared_ptr<IsoSession> running;
  {
    auto iso = session.iso.slot.lock();
    if (!iso) return fail(POISONED);
    // A slot that is idle, starting or stopping is refused. Only Running hands out the session.
    if ((*iso)->phase() != app::SlotPhase::Running) return iso_refusal(IsoError::NothingRecording);
    running = (*iso)->step(app::SlotStep::Stop).payload;
  }
  // The slot stays stopping until the project's timeline is written: no start runs into this stop.
  const IsoStopping stopping{session};
  // Stopping consumes the session, returning the captured tracks and the click events.
  auto [iso_tracks, clicks] = std::move(*running).stop();
  running.reset();

  bool poisoned = false;
  // The open project is read after the capture has stopped. A poisoned lock returns without
  // restarting the preview, though IsoStopping still frees the slot.
  const std::optional<fs::path> folder = open_project_folder(session, poisoned);
  if (poisoned) return fail(POISONED);
  if (!folder) {
    restart_preview_ignoring(session);
    return iso_refusal(IsoError::FolderMissing);
  }
  auto loaded = project::load_project(*folder);
  if (!loaded) {
    restart_preview_ignoring(session);
    return std::unexpected(loaded.error().to_string());
  }
  project::Project record = std::move(*loaded);

  std::vector<project::TimelineTrack> tracks;
  std::uint64_t length = 0;
  for (const kestro::capture::IsoTrack& t : iso_tracks) {
    tracks.push_back(
        project::TimelineTrack{.id = t.source_id, .label = t.label, .kind = t.kind, .path = t.path});
    // The length is the longest probed track. Example: 12000 and 30500 give 30500; if every probe
    // fails or gives 0, the length is 15000.
    if (const auto ms = library::media_duration_ms(fs::path(t.path)); ms && *ms > 0)
      length = std::max(length, *ms);
  }
  if (length == 0) length = DEFAULT_SESSION_MS;

  project::Timeline timeline = project::first_cut(record.purpose, tracks, record.people, length);
  timeline.layout = record.layout;
  timeline.layout_changes = record.layout_changes;
  timeline.events = std::move(clicks);
  // Only the transcriber's name is passed in, not its path.
  timeline.transcript = project::transcript_from_transcriber(local_transcriber());
  // Closing the overlay returns its bubble segments over `length`. When there are none, a
  // separated bubble is seeded from the folder.
  std::vector<project::BubbleSegment> segments = session.services.iso.close_camera_overlay(session, length);
  if (!segments.empty()) {
    timeline.bubbles = std::move(segments);
  } else {
    timeline::seed_separated_bubble(*folder, timeline);
  }
  // The face is saved into record.people before the project is saved again below, so its path
  // reaches project.json.
  save_camera_face(*folder, record.people, timeline.tracks);
  // Only a failed timeline save is reported. The region, project and transcript writes after it
  // ignore their results.
  if (auto saved = project::save_timeline(*folder, timeline); !saved) {
    restart_preview_ignoring(session);
    return std::unexpected(saved.error().to_string());
  }
  if (const auto region = project::project_camera_region_from_bubbles(timeline.bubbles)) {
    (void)project::remember_project_camera_region(*folder, *region);
  }
  (void)project::save_project(*folder, record);
  if (auto text = kestro::json::to_file_text(timeline.transcript)) {
    (void)kestro::sys::write_file_atomic(*folder / "transcript.json", *text);
  }
  restart_preview_ignoring(session);
  return timeline;
}

// ---------------------------------------------------------------------------------------------------------
// People and faces.

std::vector<PersonFaceDto> people_dto(const std::vector<project::Person>& people) {
  // A person with no face or an unreadable face gets "" as face_jpeg, never an error.
  std::vector<PersonFaceDto> out;
  out.reserve(people.size());
  for (const project::Person& person : people) {
    const std::optional<std::string> bytes = read_regular_file(fs::path(person.face_path));
    out.push_back(PersonFaceDto{.id = person.id,
                                .name = person.name,
                                .role = person.role,
                                .face_path = person.face_path,
                                .face_jpeg = bytes ? kestro::net::base64_encode(*bytes) : std::string()});
  }
  return out;
}

std::expected<std::vector<PersonFaceDto>, std::string> session_people(AppSession& session) {
  bool poisoned = false;
  const std::optional<fs::path> folder = open_project_folder(session, poisoned);
  if (poisoned) return fail(POISONED);
  // With no open project this returns an empty list rather than a refusal.
  if (!folder) return std::vector<PersonFaceDto>{};
  auto record = project::load_project(*folder);
  if (!record) return std::unexpected(record.error().to_string());
  return people_dto(record->people);
}

// This reloads both files because the face comes from the saved timeline's tracks. The project is
// saved again so the face path persists.
std::expected<std::vector<PersonFaceDto>, std::string> refresh_session_face(AppSession& session) {
  bool poisoned = false;
  const std::optional<fs::path> folder = open_project_folder(session, poisoned);
  if (poisoned) return fail(POISONED);
  if (!folder) return iso_refusal(IsoError::NoOpenProject);
  auto record = project::load_project(*folder);
  if (!record) return std::unexpected(record.error().to_string());
  auto timeline = project::load_timeline(*folder);
  if (!timeline) return std::unexpected(timeline.error().to_string());
  save_camera_face(*folder, record->people, timeline->tracks);
  if (auto saved = project::save_project(*folder, *record); !saved)
    return std::unexpected(saved.error().to_string());
  return people_dto(record->people);
}

void attach_saved_face(AppSession& session, kestro::protocol::RecordRequest& request) {
  bool poisoned = false;
  const std::optional<fs::path> folder = open_project_folder(session, poisoned);
  // Every failure here leaves the request untouched. This runs inside the preview restart, when no
  // caller holds the open-project lock.
  if (poisoned || !folder) return;
  auto record = project::load_project(*folder);
  if (!record) return;
  const auto person =
      std::ranges::find_if(record->people, [](const project::Person& p) { return !p.face_path.empty(); });
  if (person == record->people.end()) return;
  const fs::path face(person->face_path);
  if (!regular_file_at(face)) return;
  kestro::sys::ProcessSpec spec;
  spec.program = kestro::sys::ffmpeg_bin().native();
  // ffmpeg scales the face to 64x64 and writes one raw BGRA frame to standard output.
  spec.args = {"-v",       "error",    "-i",   face.native(), "-vf", "scale=64:64", "-f",
               "rawvideo", "-pix_fmt", "bgra", "-frames:v",   "1",   "pipe:1"};
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return;
  if (!child->wait().success()) return;
  const std::string bytes = child->take_out();
  // Exactly 64 × 64 × 4 = 16384 bytes are required. Any other size leaves the request unchanged.
  if (bytes.size() != 64u * 64u * 4u) return;
  request.face_bgra.assign(bytes.begin(), bytes.end());
  request.face_width = 64;
  request.face_height = 64;
}

}  // namespace kestrova::iso
