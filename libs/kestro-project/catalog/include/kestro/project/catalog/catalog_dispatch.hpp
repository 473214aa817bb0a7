#pragma once

// The catalog's one entry for actions: studio_dispatch(folder, action, payload) answers a JSON value (an
// object for every action) or a plain sentence for the user.
//
// "captions_generate", "captions_edit" and "captions_export" run first (catalog_captions.hpp): they transcribe
// or run ffmpeg outside the lock. "get", "filter" and "settings_get" read through load_ready and take no lock unless the repair changed
// something. Every other action is one read-change-write under the catalog lock: lock, load, repair,
// dispatch_write, save (whether or not anything changed), release. A failed action saves nothing. A name that
// no arm knows (matched byte for byte) fails with "unknown studio action: {}" after the lock, load and
// repair.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestro/json/value.hpp"
#include "kestro/project/catalog/catalog.hpp"

namespace kestro::project {

std::expected<json::Value, std::string> studio_dispatch(const std::filesystem::path& folder,
                                                        std::string_view action, const json::Value& payload);

// One write action on a catalog that the caller has locked, loaded and repaired; touches no file.
std::expected<json::Value, std::string> dispatch_write(Catalog& catalog, std::string_view action,
                                                       const json::Value& payload);

}  // namespace kestro::project
