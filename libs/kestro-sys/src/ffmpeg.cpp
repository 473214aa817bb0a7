#include "kestro/sys/ffmpeg.hpp"

#include <array>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <vector>

#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"

namespace kestro::sys {

namespace {

bool regular_file_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows links
}

// The system's texts for its errors, as ffmpeg prints them after a colon.
const std::vector<std::string>& system_error_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int err = 1; err < 134; ++err) {
      const std::string text = std::generic_category().message(err);
      if (!text.empty() && !text.starts_with("Unknown error")) out.push_back(text);
    }
    return out;
  }();
  return texts;
}

bool is_system_error(std::string_view text) {
  for (const std::string& known : system_error_texts()) {
    if (text == known) return true;
  }
  return false;
}

// "...: <system error>", with something before the colon.
bool ends_in_system_error(std::string_view line) {
  const std::size_t colon = line.rfind(": ");
  return colon != std::string_view::npos && colon > 0 && is_system_error(line.substr(colon + 2));
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> heads) {
  for (std::string_view head : heads) {
    if (line.starts_with(head)) return true;
  }
  return false;
}

// The lines that open a block of indented lines: the banner (its library versions), what ffmpeg found and will
// write (the streams and their metadata) and the stream mapping.
bool opens_block(std::string_view line) {
  return starts_with_any(line, {"ffmpeg version", "ffprobe version", "Input #", "Output #", "Stream mapping:"});
}

// What ffmpeg writes that never says what went wrong: its banner, what it found and will write, progress and
// summary lines, and a line cut short. An indented line is noise inside a block that such a line opened; one that
// stands on its own (ffmpeg's own error at "-loglevel error") is not.
bool is_noise(std::string_view raw, std::string_view line, bool in_block) {
  if (line.empty()) return true;
  if (in_block && (raw.starts_with(' ') || raw.starts_with('\t'))) return true;
  if (opens_block(line) || starts_with_any(line, {"Press [q]", "frame=", "size=", "video:", "Exiting normally"})) {
    return true;
  }
  if (line.find(" time=") != std::string_view::npos && line.find("bitrate=") != std::string_view::npos) return true;
  return line.ends_with("--") || line.ends_with(':');
}

}  // namespace

std::string ffmpeg_cause(std::string_view error_output) {
  const std::string text = kestro::json::from_utf8_lossy(error_output);
  std::string_view with_context;
  std::string_view own;
  std::string_view closing;
  std::string_view rest = text;
  bool in_block = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view line = kestro::json::trim(raw);
    const bool indented = raw.starts_with(' ') || raw.starts_with('\t');
    if (!indented && !line.empty()) in_block = opens_block(line);
    if (is_noise(raw, line, in_block)) continue;
    if (ends_in_system_error(line)) {
      with_context = raw;
    } else if (line == "Conversion failed!" || is_system_error(line)) {
      closing = raw;
    } else {
      own = raw;
    }
  }
  if (!with_context.empty()) return std::string(with_context);
  if (!own.empty()) return std::string(own);
  return std::string(closing);
}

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
