#pragma once
// The iso session (the project recording: each chosen source to a file of its own): its start and stop, the
// project it assembles in the session folder, and the people of the open project with their faces.
//
// Files of a session folder "{library}/session-{ms}": "project.json" (the start), the engine's planned files
// and "session.json", then at the stop "faces/{id}.jpg", "timeline.json", "camera-region.json",
// "project.json" again and "transcript.json". On Linux the engine plans the session and refuses to capture,
// so a start always ends with its unsupported sentence after the clean-up and no project opens.
//
// Locks: the start holds the live-stream slot and the project-session gate for its whole run, the stop holds
// the gate; every other slot is locked only to read or swap its value. Nobody holds the open-project lock
// while the preview restarts (`attach_saved_face` takes it inside the restart).
//
// Threads: the command thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/capture/iso.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/bubbles/bubbles.hpp"
#include "kestro/project/model/placed_region.hpp"
#include "kestro/project/model/project.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/protocol/protocol.hpp"
#include "session/iso_services.hpp"

namespace kestrova::iso {

// One source the project view chose. Read from {"kind", "label", "displayId"?, "cameraIndex"?} or from the
// array [kind, label, displayId?, cameraIndex?].
struct ChosenSource {
  std::string kind;  // "display", "camera" or "microphone"
  std::string label;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> camera_index;

  bool operator==(const ChosenSource&) const = default;

  static constexpr std::string_view json_name = "ChosenSource";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("kind", &ChosenSource::kind), required("label", &ChosenSource::label),
                      defaulted("displayId", &ChosenSource::display_id),
                      defaulted("cameraIndex", &ChosenSource::camera_index)};
  }
};

// The engine source of a chosen one: id "{kind}-{displayId, else cameraIndex, else 0}".
kestro::capture::IsoSource iso_source(const ChosenSource& source);

// One person of the open project for the project view: the face file's bytes as Base64 ("" when the file is
// not a readable regular file).
struct PersonFaceDto {
  std::string id;
  std::string name;
  std::string role;
  std::string face_path;
  std::string face_jpeg;

  bool operator==(const PersonFaceDto&) const = default;

  static constexpr std::string_view json_name = "PersonFaceDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using P = PersonFaceDto;
    return std::tuple{required("id", &P::id), required("name", &P::name), required("role", &P::role),
                      required("face_path", &P::face_path), required("face_jpeg", &P::face_jpeg)};
  }
};

// "start_iso_session".
std::expected<void, std::string> start_iso_session(
    AppSession& session, std::string purpose, std::string host, std::string role,
    std::vector<ChosenSource> sources, std::optional<std::string> category_id,
    std::optional<std::string> layout, std::optional<std::vector<kestro::project::PlacedRegion>> regions,
    std::optional<std::uint32_t> camera_b_index);

// Opens the live camera bubble for sources holding both a screen and a camera (else closes any); the note.
std::string open_iso_overlay(AppSession& session, const std::vector<ChosenSource>& sources,
                             const std::filesystem::path& take);

// The project name of a purpose: its first line trimmed; "Session" for an empty purpose.
std::string session_name(std::string_view purpose);

// "stop_iso_session".
std::expected<kestro::project::Timeline, std::string> stop_iso_session(AppSession& session);

// The first of "whisper", "whisper-cli", "faster-whisper" that `which` finds; the name, not the path.
std::optional<std::string> local_transcriber();

// The first frame of the first camera track as the first person's face ("faces/{id}.jpg"), recorded in the
// person. Reports nothing.
void save_camera_face(const std::filesystem::path& folder, std::vector<kestro::project::Person>& people,
                      const std::vector<kestro::project::TimelineTrack>& tracks);

std::vector<PersonFaceDto> people_dto(const std::vector<kestro::project::Person>& people);

// "session_people": [] without an open project.
std::expected<std::vector<PersonFaceDto>, std::string> session_people(AppSession& session);
// "refresh_session_face": grabs the face again; "no project session is open" without a project.
std::expected<std::vector<PersonFaceDto>, std::string> refresh_session_face(AppSession& session);

// Puts the open project's first saved face, scaled to 64x64 BGRA, into the request; unchanged when there is
// none or it does not decode. Reports nothing.
void attach_saved_face(AppSession& session, kestro::protocol::RecordRequest& request);

}  // namespace kestrova::iso
