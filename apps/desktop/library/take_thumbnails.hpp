#pragma once
// Take thumbnails: one JPEG frame half a second into the take, 320 pixels wide, kept beside the take under
// thumbnail_path. Made by one ffmpeg run per take, one take at a time.
//
// Threads: any (the command runs it on the blocking pool). Nothing is locked; two overlapping runs for one take
// both write the file, the later one over the earlier.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::library {

// The ffmpeg arguments that make the thumbnail `thumbnail` of `take` (the program not included).
std::vector<std::string> thumbnail_args(const std::filesystem::path& take, const std::filesystem::path& thumbnail);

// The take's thumbnail: the one present (more than zero bytes) or one made now with `ffmpeg`. Nullopt when the
// take is not a regular file, ffmpeg cannot start or fails, or it leaves no image of more than zero bytes (a
// take shorter than half a second gets none).
std::optional<std::filesystem::path> ensure_take_thumbnail(const std::filesystem::path& take,
                                                           const std::string& ffmpeg);
std::optional<std::filesystem::path> ensure_take_thumbnail(const std::filesystem::path& take);

// Lists the library and makes the thumbnail of every listed take that has none; answers the thumbnails found
// or made for those takes, as text, in list order.
std::vector<std::string> ensure_missing_thumbnails(const std::filesystem::path& library, const std::string& ffmpeg);
std::vector<std::string> ensure_missing_thumbnails(const std::filesystem::path& library);

}  // namespace kestrova::library
