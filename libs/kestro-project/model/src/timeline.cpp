#include "kestro/project/model/timeline.hpp"

#include <string>
#include <string_view>

#include "kestro/json/text.hpp"

namespace kestro::project {

namespace {

constexpr std::string_view SIDE_SUFFIX = ".timeline.json";
constexpr std::string_view FALLBACK_STEM = "take";

// The file name without its last extension; a name whose only dot is its first character is kept whole.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::filesystem::path take_timeline_path(const std::filesystem::path& take) {
  return take_side_path(take, SIDE_SUFFIX);
}

std::filesystem::path take_side_path(const std::filesystem::path& take, std::string_view suffix, SideName form) {
  // Trailing separators and "." components name no file: "/rec/" and "/rec/." both end in "rec".
  std::string_view s = take.native();
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.size() > 2 && s.ends_with("/.")) {
      s.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    // No file name (the root, the current or the parent folder): the file goes inside that folder.
    return take / (std::string(FALLBACK_STEM) + std::string(suffix));
  }
  std::string_view base = form == SideName::Stem ? stem_of(name) : name;
  if (!kestro::json::is_valid_utf8(base)) base = FALLBACK_STEM;
  std::string file(base);
  file += suffix;
  if (slash == std::string_view::npos) return std::filesystem::path(std::move(file));
  const std::string_view dir = slash == 0 ? s.substr(0, 1) : s.substr(0, slash);
  return std::filesystem::path(dir) / file;
}

}  // namespace kestro::project
