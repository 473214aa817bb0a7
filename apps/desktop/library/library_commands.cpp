/*
 * Implements the library commands. Each one first takes the library folder from the session
 * through library_of and then hands the work to the listing, thumbnail or category store code.
 * Saving and deleting a category share one path: categories_to_change reads the current list, the
 * list is changed in memory, save_categories writes it, and the whole list comes back. That path
 * refuses a file that exists but cannot be read. list_categories reads through load_categories
 * instead. Reveal and copy never touch the session: they resolve the path against the settings
 * under settings_home.
 */
#include "library/library_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "app/storage.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "library/library_errors.hpp"
#include "library/library_listing.hpp"
#include "library/take_files.hpp"
#include "library/take_thumbnails.hpp"
#include "session/session.hpp"

namespace kestrova::library {

namespace fs = std::filesystem;
using kestro::project::Category;

namespace {

// Only read here: writes go through save_categories, which is given the whole list.
constexpr std::string_view CATEGORIES_FILE = "categories.json";

// The categories for a change: a missing file is an empty list; a file that exists but cannot be read or
// parsed is refused, so that the change never replaces what the user had with a list that lost it.
std::expected<std::vector<Category>, std::string> categories_to_change(const fs::path& library) {
  // Every refusal of this function is the CategoriesDamaged sentence with `why` as its detail.
  const auto refuse = [](const std::string& why) {
    return library_refusal(LibraryError::CategoriesDamaged, why);
  };
  auto bytes = kestro::sys::read_file(library / CATEGORIES_FILE);
  if (!bytes) {
    // No file there (also when the library folder is not a folder): an empty list; the save reports the rest.
    if (bytes.error() == std::errc::no_such_file_or_directory || bytes.error() == std::errc::not_a_directory) {
      return std::vector<Category>{};
    }
    // Any other read error, such as a denied permission, refuses with the system's text, so the
    // file on disk stays as it is.
    return refuse(kestro::sys::error_text(bytes.error()));
  }
  // Text that reads but does not parse as a category list is refused the same way, with the
  // parser's message.
  auto list = kestro::json::from_str<std::vector<Category>>(*bytes);
  if (!list) return refuse(list.error().to_string());
  return std::move(*list);
}

}  // namespace

std::vector<kestro::project::Category> list_categories(AppSession& session) {
  return kestro::project::load_categories(library_of(session));
}

std::expected<std::vector<Category>, std::string> save_category(AppSession& session, std::string_view id,
                                                                std::string_view name) {
  const std::string_view trimmed_name = kestro::json::trim(name);
  if (trimmed_name.empty()) return library_refusal(LibraryError::CategoryNeedsName);
  std::string trimmed_id(kestro::json::trim(id));
  // A blank id becomes "cat-" followed by the decimal milliseconds from the clock. Two blank-id
  // saves within the same millisecond get the same id, so the second one renames the first instead
  // of appending.
  if (trimmed_id.empty()) trimmed_id = "cat-" + std::to_string(kestro::sys::unix_millis_or_zero());
  const fs::path library = library_of(session);
  auto list = categories_to_change(library);
  if (!list) return std::unexpected(std::move(list.error()));
  // Only the first category with the id is renamed. Later duplicates are kept as they are.
  const auto same = std::find_if(list->begin(), list->end(), [&](const Category& c) { return c.id == trimmed_id; });
  if (same != list->end()) {
    same->name = std::string(trimmed_name);
  } else {
    list->push_back(Category{trimmed_id, std::string(trimmed_name)});
  }
  // When the save fails, the changed list is dropped and the caller gets the save's error text.
  if (auto saved = kestro::project::save_categories(library, *list); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return std::move(*list);
}

std::expected<std::vector<Category>, std::string> delete_category(AppSession& session, std::string_view id) {
  const fs::path library = library_of(session);
  auto list = categories_to_change(library);
  if (!list) return std::unexpected(std::move(list.error()));
  // The id is compared untrimmed here, unlike in save_category, and every category that matches is
  // removed.
  const auto removed = std::erase_if(*list, [&](const Category& c) { return c.id == id; });
  // When nothing matched, nothing is written.
  if (removed == 0) return library_refusal(LibraryError::CategoryNotListed);
  if (auto saved = kestro::project::save_categories(library, *list); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return std::move(*list);
}

std::vector<SessionEntry> list_library(AppSession& session) {
  return library::list_library(library_of(session));
}

std::vector<std::string> ensure_library_thumbnails(AppSession& session) {
  return ensure_missing_thumbnails(library_of(session));
}

// The path is trimmed before the check, so " /x.mp4 " is looked up as "/x.mp4".
std::expected<void, std::string> reveal_take(std::string_view path) {
  return reveal_library_take(kestro::sys::settings_home(), kestro::json::trim(path));
}

std::expected<void, std::string> copy_take_file(std::string_view path) {
  return copy_library_take(kestro::sys::settings_home(), kestro::json::trim(path));
}

}  // namespace kestrova::library
