#include "kestro/sys/ffmpeg.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"

namespace kestro::sys {

namespace {

bool regular_file_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows links
}

}  // namespace

std::filesystem::path ffmpeg_bin() {
  if (const auto value = env_text("FFMPEG_PATH")) {
    const std::string_view trimmed = kestro::json::trim(*value);
    if (!trimmed.empty() && regular_file_at(std::filesystem::path(trimmed))) {
      return std::filesystem::path(trimmed);
    }
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = exe.parent_path() / "ffmpeg";
    if (regular_file_at(beside)) return beside;
  }
  constexpr std::array<std::string_view, 3> kFixed = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg",
                                                      "/usr/bin/ffmpeg"};
  for (const std::string_view candidate : kFixed) {
    if (regular_file_at(candidate)) return std::filesystem::path(candidate);
  }
  return "ffmpeg";
}

}  // namespace kestro::sys
