#pragma once

// The records the studio catalog keeps: library rows and folders, trash entries, projects, recovery offers,
// and the audio mix, camera roles, prompter script and recording settings that projects, presets and the
// library carry.
//
// Every record reads from an object (keys matched exactly, unknown keys skipped) or from an array of its
// values in key order (missing trailing values take their defaults), and is written with every key in key
// order. A value that may be missing (std::optional) reads as nothing when absent or null, in both forms, and
// is written as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/model/store.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestro::project {

// Id of the built-in brand kit, the kit a project uses until one is picked.
inline constexpr std::string_view DEFAULT_KIT_ID = "kestrova";
// Program of camera roles without one, also a preset's layout.
inline constexpr std::string_view DEFAULT_PROGRAM = "pip";
inline constexpr std::string_view DEFAULT_ALIGN = "center";
inline constexpr std::string_view DEFAULT_PROMPTER_COLOR = "#ffffff";

std::string default_kit_id();
std::string default_program();
std::string default_align();
std::string default_prompter_color();

// One recorded take of the library, identified by its path. The first three keys are required.
struct LibraryRow {
  std::string path;
  std::string scene;                  // "screen", "camera", "screen_and_camera"; "" or "recording"/"edit" for
                                      // rows made by library actions or recovery offers
  std::uint64_t created_unix_ms = 0;  // 0 for rows not made by a recording
  std::string thumbnail;
  std::string folder_id;    // "": not filed
  std::string category_id;  // "": none
  std::vector<std::string> tags;
  std::string project_id;  // "": no project
  std::string title;
  bool trashed = false;

  bool operator==(const LibraryRow&) const = default;

  static constexpr std::string_view json_name = "LibraryRow";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using R = LibraryRow;
    return std::tuple{required("path", &R::path),
                      required("scene", &R::scene),
                      required("created_unix_ms", &R::created_unix_ms),
                      defaulted("thumbnail", &R::thumbnail),
                      defaulted("folder_id", &R::folder_id),
                      defaulted("category_id", &R::category_id),
                      defaulted("tags", &R::tags),
                      defaulted("project_id", &R::project_id),
                      defaulted("title", &R::title),
                      defaulted("trashed", &R::trashed)};
  }
};

// A folder of the library ("" project) or of one project. `id` and `name` are required.
struct LibraryFolder {
  std::string id;    // "folder-{n}"
  std::string name;  // stored trimmed
  std::string project_id;

  bool operator==(const LibraryFolder&) const = default;

  static constexpr std::string_view json_name = "LibraryFolder";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &LibraryFolder::id), required("name", &LibraryFolder::name),
                      defaulted("project_id", &LibraryFolder::project_id)};
  }
};

// Levels from 0 (silent) to 1 (full). Levels read from a file are not range-checked; mix_gains clamps them.
struct AudioMix {
  double mic = 1.0;
  bool mic_mute = false;
  double system = 1.0;
  bool system_mute = false;
  double camera = 1.0;
  bool camera_mute = false;

  bool operator==(const AudioMix&) const = default;

  static constexpr std::string_view json_name = "AudioMix";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using M = AudioMix;
    return std::tuple{defaulted("mic", &M::mic),       defaulted("mic_mute", &M::mic_mute),
                      defaulted("system", &M::system), defaulted("system_mute", &M::system_mute),
                      defaulted("camera", &M::camera), defaulted("camera_mute", &M::camera_mute)};
  }
};

// The gains a recording uses for a mix: microphone, system sound, camera, in that order. A muted source gives
// 0, any other its level clamped to [0, 1].
std::array<double, 3> mix_gains(const AudioMix& mix);

// Which camera plays which part. Roles stored by the roles action keep the primary out of the secondaries,
// hold no repeats and have secondaries only beside a primary; roles read from a file are taken as they are.
struct CameraRoles {
  std::optional<std::uint32_t> primary;
  std::vector<std::uint32_t> secondaries;
  std::string program{DEFAULT_PROGRAM};  // "pip", "side_by_side" or "cut"

  bool operator==(const CameraRoles&) const = default;

  static constexpr std::string_view json_name = "CameraRoles";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{defaulted("primary", &CameraRoles::primary),
                      defaulted("secondaries", &CameraRoles::secondaries),
                      defaulted("program", &CameraRoles::program)};
  }
};

// The prompter's script and the look of its window. Stored values are not checked again when read.
struct PrompterScript {
  std::string text;
  std::uint32_t speed = 140;  // words per minute
  bool excluded_from_capture = true;
  std::uint32_t font_size = 48;
  bool mirror = false;
  bool paused = false;
  std::string align{DEFAULT_ALIGN};  // "left", "center", "right"
  std::string font;                  // "": the system font
  std::string color{DEFAULT_PROMPTER_COLOR};
  std::uint32_t margin = 24;

  bool operator==(const PrompterScript&) const = default;

  static constexpr std::string_view json_name = "PrompterScript";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using P = PrompterScript;
    return std::tuple{defaulted("text", &P::text),
                      defaulted("speed", &P::speed),
                      defaulted("excluded_from_capture", &P::excluded_from_capture),
                      defaulted("font_size", &P::font_size),
                      defaulted("mirror", &P::mirror),
                      defaulted("paused", &P::paused),
                      defaulted("align", &P::align),
                      defaulted("font", &P::font),
                      defaulted("color", &P::color),
                      defaulted("margin", &P::margin)};
  }
};

// A project of the library. `id` and `name` are required.
struct NamedProject {
  std::string id;                    // "proj-{n}"
  std::string name;                  // two projects may share a name
  std::vector<std::string> folders;  // names of the project's folders, each with its LibraryFolder
  std::vector<Category> categories;  // ids "pcat-{n}"
  std::vector<std::string> tags;     // each once
  std::string brand_kit_id{DEFAULT_KIT_ID};
  AudioMix mix;
  CameraRoles roles;
  PrompterScript prompter;
  std::string thumbnail;

  bool operator==(const NamedProject&) const = default;

  static constexpr std::string_view json_name = "NamedProject";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using P = NamedProject;
    return std::tuple{required("id", &P::id),
                      required("name", &P::name),
                      defaulted("folders", &P::folders),
                      defaulted("categories", &P::categories),
                      defaulted("tags", &P::tags),
                      defaulted("brand_kit_id", &P::brand_kit_id),
                      defaulted("mix", &P::mix),
                      defaulted("roles", &P::roles),
                      defaulted("prompter", &P::prompter),
                      defaulted("thumbnail", &P::thumbnail)};
  }
};

// One trashed take, project or clip, in the order trashed. `id` and `kind` are required.
struct TrashEntry {
  std::string id;    // "trash-{n}"
  std::string kind;  // "take", "project" or "clip"
  std::string path;  // the take's path for a take
  std::optional<NamedProject> project;
  std::optional<LibraryRow> row;  // a take's row as it was just before trashing
  std::optional<TimelineClip> clip;

  bool operator==(const TrashEntry&) const = default;

  static constexpr std::string_view json_name = "TrashEntry";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using T = TrashEntry;
    return std::tuple{required("id", &T::id),      required("kind", &T::kind),
                      defaulted("path", &T::path), defaulted("project", &T::project),
                      defaulted("row", &T::row),   defaulted("clip", &T::clip)};
  }
};

// An offer to recover interrupted work. All three keys are required.
struct RecoveryOffer {
  std::string id;    // "recover-{n}"
  std::string kind;  // "recording" or "edit"
  std::string path;  // exactly as noted

  bool operator==(const RecoveryOffer&) const = default;

  static constexpr std::string_view json_name = "RecoveryOffer";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &RecoveryOffer::id), required("kind", &RecoveryOffer::kind),
                      required("path", &RecoveryOffer::path)};
  }
};

// The recording settings kept with the library.
struct StudioSettings {
  std::string recording_folder;  // as last sent to the settings action
  std::string camera_default;    // as last sent to the settings action
  std::vector<std::uint32_t> displays;
  std::optional<std::uint32_t> bubble_display;

  bool operator==(const StudioSettings&) const = default;

  static constexpr std::string_view json_name = "StudioSettings";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = StudioSettings;
    return std::tuple{defaulted("recording_folder", &S::recording_folder),
                      defaulted("camera_default", &S::camera_default), defaulted("displays", &S::displays),
                      defaulted("bubble_display", &S::bubble_display)};
  }
};

}  // namespace kestro::project
