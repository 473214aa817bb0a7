#include "library/media.hpp"

#include <array>
#include <string>
#include <string_view>

namespace kestrova::desktop {
namespace {

constexpr std::array<std::string_view, 5> kMediaExtensions = {"mp4", "mov", "m4v", "mkv", "webm"};

// The final component of a path written as text: trailing separators and "." components are not
// names, so "dir/a.mp4/" and "dir/a.mp4/." both end in "a.mp4".
std::string_view final_component(std::string_view text) {
  for (;;) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text == ".") return {};
    if (text.ends_with("/.")) {
      text.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

bool media_extension_ok(const std::filesystem::path& path) {
  const std::string_view name = final_component(path.native());
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  // No dot, or only a leading one (a hidden file's name): no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() > 4) return false;
  std::string lowered(extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Every accepted extension is ASCII, so bytes that are not valid UTF-8 can never match.
  for (const std::string_view accepted : kMediaExtensions) {
    if (lowered == accepted) return true;
  }
  return false;
}

}  // namespace kestrova::desktop
