#pragma once
// Facts about take files that the editor, the exports and the media server share.

#include <filesystem>

namespace kestrova::desktop {

// True when the final component of `path` has an extension that, lower-cased in ASCII, is one of
// "mp4", "mov", "m4v", "mkv" or "webm". A name without an extension (".mp4" alone is a hidden name,
// not an extension) and an extension that is not valid UTF-8 give false. Reads nothing from the disk.
bool media_extension_ok(const std::filesystem::path& path);

}  // namespace kestrova::desktop
