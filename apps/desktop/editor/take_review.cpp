/*
 * Measures a take for review and keeps its timeline side file consistent with the clips the review
 * screen saves. review_take measures the length and picks a transcript, which may mean running the
 * transcriber without any lock held. It then takes the take's gate, rereads the side file, merges
 * its still-valid clips and click events into a quick timeline and writes it, and afterwards notes
 * an "edit" recovery offer in the catalog. save_take_clips rebuilds the edit timeline through
 * timeline_for_edit under the same gate and closes the path's recovery offers once the write
 * succeeds.
 */
#include "editor/take_review.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/storage.hpp"
#include "editor/editor_errors.hpp"
#include "editor/take_motion.hpp"
#include "kestro/project/captions/transcription.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/project/editor/editor.hpp"
#include "kestro/project/model/clips.hpp"
#include "kestro/project/motion/clicks.hpp"
#include "kestro/sys/file.hpp"
#include "library/media.hpp"
#include "library/take_files.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;
namespace project = kestro::project;

bool is_take_file(const fs::path& take) {
  std::error_code ec;
  // The error_code overload answers false when the path cannot be examined, rather than throwing.
  return fs::is_regular_file(take, ec);
}

project::TranscriptStatus deferred_transcript() {
  project::TranscriptStatus status;
  status.state = "deferred";
  status.reason = std::string(DEFERRED_REASON);
  return status;
}

std::optional<project::Timeline> load_sidecar(const fs::path& take) {
  return project::load_take_timeline(take);
}

std::expected<void, std::string> write_sidecar(const fs::path& take, const project::Timeline& timeline) {
  return project::write_take_timeline(take, timeline);
}

project::Timeline timeline_for_edit(const fs::path& take, std::uint64_t duration_ms) {
  auto side = load_sidecar(take);
  if (!side) return project::quick_timeline(take.native(), duration_ms, project::unavailable_transcript());
  // A side file with at least one track is kept whole, with only its length replaced: a stored
  // 50000 on a take measured at 48000 becomes 48000.
  if (!side->tracks.empty()) {
    side->duration_ms = duration_ms;
    return std::move(*side);
  }
  // A trackless side file gives only its transcript and click events; everything else comes from
  // the quick timeline.
  project::Timeline fresh = project::quick_timeline(take.native(), duration_ms, side->transcript);
  fresh.events = std::move(side->events);
  return fresh;
}

namespace fs = std::filesystem;
namespace project = kestro::project;

namespace {

void tell_catalog(std::string_view action, kestro::json::Value payload) {
  // The catalog's answer, success or refusal, changes nothing for the take.
  (void)project::studio_dispatch(app::library_root(), action, payload);
}

// Whether the program answered the stop of this take's recording as failed: such a take keeps the recovery
// offer its start noted, which the stop of a take that plays removes.
bool failed_recording(const fs::path& take) {
  const auto catalog = project::load_catalog(app::library_root());
  // Without a readable catalog no offer can be matched, so the take is treated as not failed.
  if (!catalog) return false;
  return std::ranges::any_of(catalog->recovery, [&](const project::RecoveryOffer& offer) {
    std::error_code ec;
    // An offer whose path does not exist never matches, since the error goes into ec and the
    // answer is false.
    return offer.kind == "recording" && fs::equivalent(fs::path(offer.path), take, ec);
  });
}

}  // namespace

std::expected<QuickReviewDto, std::string> review_take(std::string_view path_text) {
  if (auto checked = library::check_library_take(path_text); !checked) return std::unexpected(std::move(checked.error()));
  const fs::path take(path_text);
  if (!is_take_file(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  const auto measured = library::media_duration_ms(take);
  if (!measured) {
    // A take whose stop was answered as failed is told so again, in the stop's own sentence.
    if (failed_recording(take)) return std::unexpected(library::unplayable_take_sentence(take));
    return editor_refusal(EditorError::DurationUnreadable);
  }
  if (*measured == 0) return editor_refusal(EditorError::TakeHasNoDuration);
  const std::uint64_t duration = *measured;

  project::TranscriptStatus transcript;
  // A stored "ready" or "deferred" transcript is reused as is; any other state, or no side file,
  // is decided by the length.
  if (auto side = load_sidecar(take);
      side && (side->transcript.state == "ready" || side->transcript.state == "deferred")) {
    transcript = side->transcript;
  } else if (duration <= REVIEW_TRANSCRIBE_LIMIT_MS) {
    transcript = project::transcribe_media(take);  // long: no lock is held while it runs
  } else {
    transcript = deferred_transcript();
  }

  project::Timeline fresh = project::quick_timeline(take.native(), duration, transcript);
  {
    const auto gate = project::take_gate(take);
    std::lock_guard lock(*gate);
    // Read again under the lock: clips or clicks stored while the transcriber ran are kept.
    if (auto side = load_sidecar(take)) {
      std::vector<project::TimelineClip> kept;
      // Old clips are checked one by one against the new length: those validate_clip refuses are
      // dropped, and the rest keep their order.
      for (auto& clip : project::resolved_clips(*side)) {
        if (project::validate_clip(clip, duration)) kept.push_back(std::move(clip));
      }
      // The quick timeline's own clips stay when no old clip survives.
      if (!kept.empty()) (void)project::apply_clips(fresh, std::move(kept));
      fresh.events = std::move(side->events);
    }
    // A failed write refuses the review, and the catalog is not told.
    if (auto written = write_sidecar(take, fresh); !written) return std::unexpected(written.error());
  }
  // Sent after the lock is released; the catalog's answer is ignored.
  tell_catalog("note_recovery", kestro::json::Value::object({{"kind", "edit"}, {"path", path_text}}));

  QuickReviewDto dto;
  dto.duration_ms = duration;
  dto.clips = fresh.clips;
  dto.transcript = std::move(transcript);
  // With no clips both trims stay 0; otherwise they mirror the first clip, so a first clip of
  // 2000–9000 gives trims of 2000 and 9000.
  if (!dto.clips.empty()) {
    dto.trim_start_ms = dto.clips.front().start_ms;
    dto.trim_end_ms = dto.clips.front().end_ms;
  }
  return dto;
}

std::expected<void, std::string> save_take_clips(std::string_view path_text, const std::vector<ClipArg>& clips) {
  if (auto checked = library::check_library_take(path_text); !checked) return std::unexpected(std::move(checked.error()));
  const fs::path take(path_text);
  if (!is_take_file(take)) return editor_refusal(EditorError::TakeNotOnDisk);
  // An unreadable length is used as 0 for the edit timeline's length.
  const std::uint64_t duration = library::media_duration_ms(take).value_or(0);
  {
    const auto gate = project::take_gate(take);
    std::lock_guard lock(*gate);
    project::Timeline timeline = timeline_for_edit(take, duration);
    // A refused clip list returns before the write, so the side file keeps its previous clips and
    // no recovery offer is closed.
    if (auto applied = project::apply_clips(timeline, timeline_clips(clips)); !applied) return applied;
    if (auto written = write_sidecar(take, timeline); !written) return written;
  }
  // The path's recovery offers are closed only after a successful write.
  tell_catalog("finish_recovery", kestro::json::Value::object({{"path", path_text}}));
  return {};
}

}  // namespace kestrova::editor
