#pragma once
// The studio preset commands. The presets live in the studio catalog, which makes, checks, numbers and stores
// them; these commands are the studio's side: saving gathers the current set-up into a payload for the
// catalog, applying loads a preset through the catalog and carries it into the running studio (display
// nicknames, the camera bubble and shape looks, the studio state, the remembered camera, the live bubble, the
// saved studio picture and the live preview). Renaming and deleting go to the catalog as they are.
//
// Every answer is the catalog's reply (preset reply: `activePreset`, `currentProject`, `preset`, `presets`,
// `settings`) or one sentence for the user.
//
// Threads: the command thread. Session locks are held one at a time, only to copy or assign; saving takes the
// state once before the catalog lock, applying takes the locks of `source_locked`, the stream slot, the
// catalog lock (inside the catalog) and then the state four times.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"
#include "kestro/json/value.hpp"

namespace kestrova::studio {

// The longest output edge a preset may carry into the studio state, and the shortest.
inline constexpr std::uint32_t PRESET_MIN_LONG_EDGE = 320;
inline constexpr std::uint32_t PRESET_MAX_LONG_EDGE = 7680;

// "save_studio_preset": a new preset from the current set-up, or the update of preset `id`; `name` and `id`
// are sent only when given and not blank. Errors: the poisoned-lock sentence, the catalog's sentence.
std::expected<kestro::json::Value, std::string> save_studio_preset(AppSession& session,
                                                                   std::optional<std::string> name,
                                                                   std::optional<std::string> id);

// "apply_studio_preset": loads the preset through the catalog and applies it to the studio. Refused while a
// quick recording or a iso session holds the source, or a live stream runs, before the catalog is
// touched. Steps that already ran are not undone when a later one fails. Errors:
// StudioError::PresetLockedByRecording, StudioError::PresetLockedByStream, the catalog's sentence, the camera
// bubble's or a shape look's store error, the poisoned-lock sentence, the preview restart's sentence.
std::expected<kestro::json::Value, std::string> apply_studio_preset(AppSession& session,
                                                                    const std::string& id);

// "rename_studio_preset" and "delete_studio_preset": the catalog actions of the same name with {id, name} and
// {id}, as given.
std::expected<kestro::json::Value, std::string> rename_studio_preset(AppSession& session,
                                                                     const std::string& id,
                                                                     const std::string& name);
std::expected<kestro::json::Value, std::string> delete_studio_preset(AppSession& session,
                                                                     const std::string& id);

}  // namespace kestrova::studio
