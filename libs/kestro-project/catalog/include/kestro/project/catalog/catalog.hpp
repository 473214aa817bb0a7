#pragma once

// The studio catalog: studio-catalog.json in the recording folder. It holds the library of takes with its
// projects, folders, categories, tags, trash and discarded paths, the crash-recovery offers, the brand kits,
// the shortcut bindings, the recording settings kept with the library, each take's captions and the studio
// presets.
//
// A Catalog value lives for one operation: loaded (or defaulted), repaired, read or changed, saved, dropped.
// The file is the only lasting state (see catalog_store.hpp).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/error.hpp"
#include "kestro/json/record.hpp"
#include "kestro/project/captions/captions.hpp"
#include "kestro/project/catalog/catalog_presets.hpp"
#include "kestro/project/catalog/catalog_records.hpp"
#include "kestro/project/model/brand.hpp"
#include "kestro/project/model/store.hpp"

namespace kestro::project {

// The studio's shortcut actions with their default chords, in the order they are bound. `record` and `stop`
// share a chord: the record shortcut starts and stops a take.
struct DefaultShortcut {
  std::string_view action;
  std::string_view chord;
};
inline constexpr std::array<DefaultShortcut, 13> DEFAULT_SHORTCUTS{{
    {"record", "CommandOrControl+Shift+R"},
    {"stop", "CommandOrControl+Shift+R"},
    {"bubble_hide", "CommandOrControl+Shift+H"},
    {"zoom_nearest", "Z"},
    {"seek_prev", "["},
    {"seek_next", "]"},
    {"player_prev", "ArrowLeft"},
    {"player_next", "ArrowRight"},
    {"player_play", "Space"},
    {"library", "CommandOrControl+Shift+Y"},
    {"go_live", "CommandOrControl+Shift+L"},
    {"editor", "CommandOrControl+Shift+E"},
    {"pause", "CommandOrControl+Shift+P"},
}};

// The default chord of a shortcut action; nothing for a name that is not one of the thirteen.
std::optional<std::string_view> default_chord(std::string_view action);

// Action name to chord, held in byte order of the action. Chords are texts such as "CommandOrControl+Shift+R"
// or "Space"; the catalog stores and compares them byte for byte and never parses them. `bindings` is
// required when read (an empty map is no bindings at all); a name given twice keeps its later chord.
struct ShortcutMap {
  std::map<std::string, std::string, std::less<>> bindings;

  bool operator==(const ShortcutMap&) const = default;

  static constexpr std::string_view json_name = "ShortcutMap";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("bindings", &ShortcutMap::bindings)};
  }
};

// The thirteen default bindings.
ShortcutMap default_shortcut_map();

// The catalog document. Every key is optional: a default-made Catalog is what "{}" reads as (no kits, the
// default bindings). The catalog that stands in for a missing file is default_catalog().
struct Catalog {
  std::uint64_t seq = 0;        // the id counter behind every id handed out (next_id)
  std::string current_project;  // id of the open project; "" when none
  std::vector<NamedProject> projects;
  std::vector<LibraryFolder> folders;
  std::vector<Category> categories;    // the library's own categories, ids "cat-{n}"
  std::vector<LibraryRow> rows;        // one per take path, in the order added
  std::vector<TrashEntry> trash;       // in the order trashed
  std::vector<std::string> discarded;  // paths that left the library for good
  std::vector<BrandKit> kits;
  ShortcutMap shortcuts = default_shortcut_map();
  std::vector<RecoveryOffer> recovery;
  StudioSettings settings;
  std::map<std::string, CaptionDocument, std::less<>> captions;  // by take path, in byte order
  std::vector<StudioPreset> presets;
  std::string active_preset;  // id of the preset last loaded or saved; "" when none

  bool operator==(const Catalog&) const = default;

  // Raises `seq` by one (it stays at the largest u64 once there) and answers "{prefix}-{seq}". Prefixes:
  // "folder", "cat", "pcat", "trash", "proj", "recover", "preset"; all share the one counter.
  std::string next_id(std::string_view prefix);

  static constexpr std::string_view json_name = "Catalog";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using C = Catalog;
    return std::tuple{defaulted("seq", &C::seq),
                      defaulted("current_project", &C::current_project),
                      defaulted("projects", &C::projects),
                      defaulted("folders", &C::folders),
                      defaulted("categories", &C::categories),
                      defaulted("rows", &C::rows),
                      defaulted("trash", &C::trash),
                      defaulted("discarded", &C::discarded),
                      defaulted("kits", &C::kits),
                      defaulted("shortcuts", &C::shortcuts),
                      defaulted("recovery", &C::recovery),
                      defaulted("settings", &C::settings),
                      defaulted("captions", &C::captions),
                      defaulted("presets", &C::presets),
                      defaulted("active_preset", &C::active_preset)};
  }
};

// The catalog of a folder without studio-catalog.json: empty but for the built-in brand kit and the default
// bindings. Nothing adds that kit to a catalog read from a file.
Catalog default_catalog();

// Reads the text of studio-catalog.json. Any fault, even deep inside one record, fails the whole document.
std::expected<Catalog, json::Error> read_catalog(std::string_view text);

// The pretty text of the file: all fifteen keys in declaration order, two blanks of indent, no final line
// break. Refused when a number is not finite (the file would never read again).
std::expected<std::string, std::string> write_catalog(const Catalog& catalog);

// True when no action but `action` holds exactly `chord`; `record` and `stop` may share one.
bool chord_available(const Catalog& catalog, std::string_view action, std::string_view chord);

// Whether a video file that ffmpeg wrote reads back: ffprobe (by its bare name) opens it and finds a duration.
// ffmpeg 5.1 ends with status 0 when it could not write the end of its file (on a full disk, for one), so its
// status alone does not prove the file whole.
bool media_reads_back(const std::filesystem::path& media);

// One sentence from a finished ffmpeg's error output: the line that says what went wrong
// (kestro::sys::ffmpeg_cause); "ffmpeg failed" when none does.
std::string ffmpeg_line(std::string_view error_output);

}  // namespace kestro::project
