#include "library/take_thumbnails.hpp"

#include <sys/stat.h>

#include "kestro/json/text.hpp"
#include "kestro/sys/ffmpeg.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/process.hpp"
#include "library/library_listing.hpp"

namespace kestrova::library {

namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

// A path as an ffmpeg argument: its text, with "./" ahead of a relative one that would read as an option.
std::string path_argument(const fs::path& path) {
  std::string text = json::from_utf8_lossy(path.native());
  if (text.starts_with('-')) text.insert(0, "./");
  return text;
}

}  // namespace

std::vector<std::string> thumbnail_args(const fs::path& take, const fs::path& thumbnail) {
  return {"-y", "-ss", "0.5", "-i", path_argument(take), "-frames:v", "1", "-vf", "scale=320:-1",
          path_argument(thumbnail)};
}

std::optional<fs::path> ensure_take_thumbnail(const fs::path& take, const std::string& ffmpeg) {
  struct stat st {};
  if (::stat(take.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const fs::path thumbnail = thumbnail_path(take);
  if (thumbnail_present(thumbnail)) return thumbnail;

  // ffmpeg writes a new file beside the thumbnail, which takes its name only once it holds an image.
  auto pending = kestro::sys::PendingFile::for_output(thumbnail);
  if (!pending) return std::nullopt;
  kestro::sys::ProcessSpec spec;
  spec.program = ffmpeg;
  spec.args = thumbnail_args(take, pending->path());
  // Standard input is the null device: a child in its own process group that read the terminal would be
  // stopped by it, and this run would never end.
  spec.in = kestro::sys::ProcessSpec::Io::Null;
  spec.out = kestro::sys::ProcessSpec::Io::Null;
  spec.err = kestro::sys::ProcessSpec::Io::Null;
  auto child = kestro::sys::Child::spawn(spec);
  if (!child) return std::nullopt;
  if (!child->wait().success()) return std::nullopt;
  // ffmpeg ends successfully without an image for a take shorter than the seek: only an image of more than
  // zero bytes counts as made.
  if (pending->size().value_or(0) == 0 || !pending->commit()) return std::nullopt;
  if (!thumbnail_present(thumbnail)) return std::nullopt;
  return thumbnail;
}

std::optional<fs::path> ensure_take_thumbnail(const fs::path& take) {
  return ensure_take_thumbnail(take, kestro::sys::ffmpeg_bin().native());
}

std::vector<std::string> ensure_missing_thumbnails(const fs::path& library, const std::string& ffmpeg) {
  std::vector<std::string> made;
  for (const SessionEntry& entry : list_library(library)) {
    if (!entry.thumbnail.empty()) continue;
    if (auto thumbnail = ensure_take_thumbnail(fs::path(entry.path), ffmpeg)) {
      made.push_back(json::from_utf8_lossy(thumbnail->native()));
    }
  }
  return made;
}

std::vector<std::string> ensure_missing_thumbnails(const fs::path& library) {
  return ensure_missing_thumbnails(library, kestro::sys::ffmpeg_bin().native());
}

}  // namespace kestrova::library
