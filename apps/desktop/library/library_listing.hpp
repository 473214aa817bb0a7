#pragma once
// The library listing: the take records of the library folder with the studio catalog's rows laid over them,
// the catalog's takes that have no record, caption words and the thumbnails found beside the takes; newest
// first.
//
// Threads: any. Nothing is locked: the catalog and the record files are replaced whole by their writers, and
// a record caught half-written (which the atomic writes of this program never leave) would just be left out.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/take_records.hpp"

namespace kestrova::library {

// The thumbnail of a take: its file name ("take" when the path has none) and ".jpg", in the take's own
// folder ("/videos/a.mp4" -> "/videos/a.mp4.jpg"). Touches no file.
std::filesystem::path thumbnail_path(const std::filesystem::path& take_path);

// True when `path` is a regular file (links followed) of more than zero bytes.
bool thumbnail_present(const std::filesystem::path& path);

// When the entry names no thumbnail and one is present at thumbnail_path of its path, names it.
void fill_thumbnail(SessionEntry& entry);

// Whether a file's text can be a take record at all: turns away, without a full read, JSON that is neither
// an object nor an array, and objects that never spell the key "created_unix_ms" (unless an escape could
// spell it). Never turns away a record.
bool may_be_take_record(std::string_view text);

// Every take of the library folder, newest first (equal times keep records in directory order, then catalog
// rows in catalog order). Never fails: an unreadable catalog counts as empty, an unreadable folder lists
// nothing, and whatever cannot be read is left out.
std::vector<SessionEntry> list_library(const std::filesystem::path& library);

}  // namespace kestrova::library
