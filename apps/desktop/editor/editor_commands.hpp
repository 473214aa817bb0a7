#pragma once
// The slow take commands: "editor_take" (the editor's actions with the view it answers), "transcribe_take"
// (the local speech-to-text stored in the take's timeline) and "take_duration_ms". Each runs as one job on the
// blocking pool (the dispatcher's asynchronous rows); a job that throws answers "task {n} panicked with message
// {text}" ("task {n} panicked" without a text), n numbering the jobs of the process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "editor/editor_errors.hpp"
#include "kestro/json/value.hpp"
#include "kestro/project/model/transcript.hpp"

namespace kestrova::editor {

// The project name the editor is given when the caller names none: the catalog's current project's name when
// it is not blank, else "No project".
inline constexpr std::string_view NO_PROJECT = "No project";
std::string current_project_name();

// The editor's view of the take after `action`: the payload (an object, else a new one) gets the measured
// "durationMs" and, when it has no "project" key, the current project's name (the catalog is read only then);
// an object answer gets "hasAudio". The editor's errors pass through unchanged.
std::expected<kestro::json::Value, std::string> editor_view(const std::filesystem::path& take,
                                                            std::string_view action,
                                                            std::optional<kestro::json::Value> payload);

// The number of the next job.
std::uint64_t next_task_number();

// Runs one job, turning an exception into the "panicked" sentence.
template <class F>
auto run_job(F&& job) -> decltype(job()) {
  const std::uint64_t task = next_task_number();
  try {
    return std::forward<F>(job)();
  } catch (const std::exception& e) {
    return editor_refusal(EditorError::JobPanickedWith, std::to_string(task), e.what());
  } catch (...) {
    return editor_refusal(EditorError::JobPanicked, std::to_string(task));
  }
}

std::expected<kestro::json::Value, std::string> editor_take(std::string_view path, std::string_view action,
                                                            std::optional<kestro::json::Value> payload);

// Transcribes the take, then stores the status in its timeline side file (read and written under the take's
// lock after the transcriber has ended). Errors: "that take is not on disk", the side file writer's text.
std::expected<kestro::project::TranscriptStatus, std::string> transcribe_take(std::string_view path);

// The take's length in ms, or null.
std::expected<std::optional<std::uint64_t>, std::string> take_duration_ms(std::string_view path);

}  // namespace kestrova::editor
