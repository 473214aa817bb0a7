#pragma once
// The library commands: the listing of the library folder and its thumbnails, reveal and copy of a take, the
// categories of the projects tab ("categories.json" in the library folder) and the loopback URL of a take.
//
// Threads: the command thread ("ensure_library_thumbnails": the blocking pool). The library folder is copied
// out of the session (a poisoned lock is ignored) before any file, tool or server work.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/project/model/store.hpp"
#include "library/take_records.hpp"

namespace kestrova::library {

// "list_categories": the categories saved in the library folder (none when the file is missing or unreadable).
std::vector<kestro::project::Category> list_categories(AppSession& session);

// "save_category": names the category `id` (trimmed; a new "cat-{ms}" id when blank) `name` (trimmed), renaming
// the first category of that id or appending one; answers the whole list. Errors: "a category needs a name",
// "categories.json is damaged and was not replaced: {}" (a file that exists but does not read is left as it
// is), the save's ProjectError text.
std::expected<std::vector<kestro::project::Category>, std::string> save_category(AppSession& session,
                                                                                std::string_view id,
                                                                                std::string_view name);

// "delete_category": removes every category whose id is exactly `id`; answers the rest. Errors: "that category
// is not in the projects tab", the damaged-file refusal of save_category, the save's ProjectError text.
std::expected<std::vector<kestro::project::Category>, std::string> delete_category(AppSession& session,
                                                                                  std::string_view id);

// "list_library": library::list_library on the session's library folder.
std::vector<SessionEntry> list_library(AppSession& session);

// "ensure_library_thumbnails": ensure_missing_thumbnails on the session's library folder.
std::vector<std::string> ensure_library_thumbnails(AppSession& session);

// "reveal_take" and "copy_take_file": the path trimmed, checked against the library folder of the settings
// under kestro::sys::settings_home(), then the file browser or the clipboard tool (see take_files.hpp).
std::expected<void, std::string> reveal_take(std::string_view path);
std::expected<void, std::string> copy_take_file(std::string_view path);

}  // namespace kestrova::library
