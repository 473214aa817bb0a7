/*
 * Runs the slow take commands as numbered jobs. Each one checks the path with
 * library::check_library_take inside run_job, so a refusal or a thrown exception becomes the
 * command's error text. editor_view adds the measured length to the payload. Only when the payload
 * names no project does it also add the current project's name, and then it hands the payload to
 * project::edit_take. transcribe_take runs the transcriber without any lock, then takes the take's
 * gate only to reread the timeline and write it back.
 */
#include "editor/editor_commands.hpp"

#include <atomic>
#include <mutex>

#include "app/storage.hpp"
#include "editor/take_motion.hpp"
#include "editor/take_review.hpp"
#include "kestro/project/captions/transcription.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/project/editor/editor.hpp"
#include "library/media.hpp"
#include "library/take_files.hpp"

namespace kestrova::editor {

namespace fs = std::filesystem;
namespace project = kestro::project;

std::uint64_t next_task_number() {
  // fetch_add answers the value before the increment, so the first job is 1 and concurrent jobs
  // never share a number.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

std::string current_project_name() {
  auto loaded = project::load_catalog(kestrova::app::library_root());
  // A catalog that fails to load counts as the default catalog, not as an error.
  const project::Catalog catalog = loaded ? std::move(*loaded) : project::default_catalog();
  for (const auto& p : catalog.projects) {
    if (p.id != catalog.current_project) continue;
    // Only the first entry with the current id is looked at; a name that is empty or all
    // whitespace falls through to NO_PROJECT.
    if (p.name.find_first_not_of(" \t\n\r\f\v") != std::string::npos) return p.name;
    break;
  }
  return std::string(NO_PROJECT);
}

std::expected<kestro::json::Value, std::string> editor_view(const fs::path& take, std::string_view action,
                                                            std::optional<kestro::json::Value> payload) {
  kestro::json::Value working =
      payload && payload->is_object() ? std::move(*payload) : kestro::json::Value(kestro::json::Object{});
  // When the length cannot be measured, a durationMs the caller sent stays as it was.
  if (const auto measured = library::media_duration_ms(take)) working["durationMs"] = *measured;
  // The catalog is read only when the caller names no project (it can be large: every take's captions).
  if (working.find("project") == nullptr) working["project"] = current_project_name();
  auto view = project::edit_take(take, action, working);
  if (!view) return view;
  if (view->is_object()) (*view)["hasAudio"] = library::media_has_audio(take);
  return view;
}

namespace fs = std::filesystem;
namespace project = kestro::project;

std::expected<kestro::json::Value, std::string> editor_take(std::string_view path, std::string_view action,
                                                            std::optional<kestro::json::Value> payload) {
  return run_job([&]() -> std::expected<kestro::json::Value, std::string> {
    if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
    return editor_view(fs::path(path), action, std::move(payload));
  });
}

std::expected<project::TranscriptStatus, std::string> transcribe_take(std::string_view path) {
  return run_job([&]() -> std::expected<project::TranscriptStatus, std::string> {
    if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
    const fs::path take(path);
    if (!is_take_file(take)) return editor_refusal(EditorError::TakeNotOnDisk);
    project::TranscriptStatus status = project::transcribe_media(take);
    // 0 when the take's length cannot be measured.
    const std::uint64_t duration = library::media_duration_ms(take).value_or(0);
    {
      const auto gate = project::take_gate(take);
      std::lock_guard lock(*gate);
      project::Timeline timeline = timeline_for_edit(take, duration);
      timeline.transcript = status;
      if (auto written = write_sidecar(take, timeline); !written) return std::unexpected(written.error());
    }
    return status;
  });
}

std::expected<std::optional<std::uint64_t>, std::string> take_duration_ms(std::string_view path) {
  return run_job(
      [&]() -> std::expected<std::optional<std::uint64_t>, std::string> {
        if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
        return library::media_duration_ms(fs::path(path));
      });
}

}  // namespace kestrova::editor
