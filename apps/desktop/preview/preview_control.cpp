/*
 * Implements the file-based preview control: the holder choice, holder requests, one-shot control
 * actions, the status record and the match verdict, all kept as small files in the settings
 * folder. Writes go through write_settings_file, which creates the folder and replaces the file
 * atomically. Reading or changing the holder request and the control action first takes the
 * control lock. That lock is an exclusively created file whose LockFile value removes it when
 * dropped, so a client and the studio never interleave their reads and writes. The toast helpers
 * only build announcement text and touch no files.
 */
#include "preview/preview_control.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "preview/preview_errors.hpp"
#include "app/storage.hpp"
#include "kestro/json/json.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/lock.hpp"
#include "preview_text.hpp"

namespace kestrova::preview {

namespace fs = std::filesystem;
namespace json = kestro::json;
using kestro::sys::error_text;

namespace {

// Replaces a file of the settings folder whole, creating the folder first.
std::expected<void, std::string> write_settings_file(const fs::path& home, std::string_view name,
                                                     std::string_view bytes) {
  // The folder may not exist yet on first use, and without it the atomic write would fail on the
  // missing parent.
  if (auto made = app::create_settings_dir(home); !made) return std::unexpected(made.error());
  if (auto written = kestro::sys::write_file_atomic(kestro::sys::settings_folder(home) / name, bytes); !written) {
    return std::unexpected(error_text(written.error()));
  }
  return {};
}

// A UTF-8 text file; none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8(const fs::path& path) {
  auto text = kestro::sys::read_file(path);
  // A read failure and invalid UTF-8 both give none, so callers treat a half-valid file like a
  // missing one.
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// A lock file left behind by a client that died: its last change is more than CONTROL_LOCK_STALE ago. A lock
// whose time lies in the future (a clock set back) is not stale.
bool lock_is_stale(const fs::path& path) {
  struct stat info {};
  // A lock that vanished between the failed create and this stat counts as not stale; the caller
  // then checks its deadline and polls again.
  if (::stat(path.c_str(), &info) != 0) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Seconds and nanoseconds are subtracted separately. For example, now at 100.2 s and a change at
  // 89.9 s give 11000 - 700 = 10300 ms, which is over the 10000 ms of CONTROL_LOCK_STALE.
  const std::int64_t age_ms = (static_cast<std::int64_t>(now.tv_sec) - info.st_mtim.tv_sec) * 1000 +
                              (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
  return age_ms > std::chrono::duration_cast<std::chrono::milliseconds>(CONTROL_LOCK_STALE).count();
}

// Takes `preview-control.lock`: created exclusively, retried every CONTROL_LOCK_POLL, given up with
// PreviewError::ControlBusy once more than CONTROL_LOCK_WAIT has passed. Dropping the answer removes the file.
std::expected<kestro::sys::LockFile, std::string> take_control_lock(const fs::path& home) {
  if (auto made = app::create_settings_dir(home); !made) return std::unexpected(made.error());
  const fs::path path = kestro::sys::settings_folder(home) / PREVIEW_CONTROL_LOCK_FILE;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto lock = kestro::sys::LockFile::create(path);
    if (lock) return std::move(*lock);
    // Only an existing file means someone else holds the lock; any other create error ends the
    // wait at once with the system's text.
    if (lock.error() != std::errc::file_exists) return std::unexpected(error_text(lock.error()));
    if (lock_is_stale(path)) {
      std::error_code removed;
      // If the stale file cannot be removed, the loop falls through to the deadline check and
      // keeps polling as it would for a live lock.
      if (fs::remove(path, removed)) continue;  // try again at once
    }
    // Steady time is used so that a wall-clock change cannot shorten or stretch the wait.
    if (std::chrono::steady_clock::now() - start > CONTROL_LOCK_WAIT) {
      return preview_refusal(PreviewError::ControlBusy);
    }
    std::this_thread::sleep_for(CONTROL_LOCK_POLL);
  }
}

bool is_fit_word(std::string_view word) {
  return word == "fill" || word == "fit" || word == "stretch";
}

void append_percent(std::string& out, std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    // The byte is cast first so the shift and mask work on 0..255; a byte of 0xC3 becomes "%C3".
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
}

}  // namespace

std::expected<void, std::string> write_preview_holder(const fs::path& home, std::string_view holder) {
  const std::string_view trimmed = json::trim(holder);
  // Only an exact trimmed match is kept: " cli " writes "cli", while "CLI" or an empty holder
  // writes "studio".
  const std::string_view word = (trimmed == "cli" || trimmed == "mcp") ? trimmed : std::string_view("studio");
  return write_settings_file(home, PREVIEW_HOLDER_FILE, word);
}

std::optional<std::pair<std::uint64_t, std::string>> read_holder_request(const fs::path& settings_dir) {
  auto text = read_utf8(settings_dir / PREVIEW_HOLDER_REQUEST_FILE);
  if (!text) return std::nullopt;
  const auto words = preview_text::split_words(*text);
  // Words past the second are ignored, so "7 cli extra" still reads as (7, "cli").
  if (words.size() < 2) return std::nullopt;
  auto number = preview_text::parse_unsigned(words[0]);
  // A first word that is not an unsigned number rejects the whole request.
  if (!number) return std::nullopt;
  return std::pair{*number, std::string(words[1])};
}

void clear_holder_request(const fs::path& settings_dir, std::uint64_t number) {
  auto request = read_holder_request(settings_dir);
  // The number check leaves in place a request with a different number, such as one written after
  // the request being cleared.
  if (!request || request->first != number) return;
  std::error_code ignored;
  fs::remove(settings_dir / PREVIEW_HOLDER_REQUEST_FILE, ignored);
}

std::expected<void, std::string> accept_preview_holder(const fs::path& home, std::uint64_t number) {
  auto lock = take_control_lock(home);
  if (!lock) return std::unexpected(lock.error());
  const fs::path dir = kestro::sys::settings_folder(home);
  auto request = read_holder_request(dir);
  // A missing request, or one with another number, counts as success with nothing changed, so
  // answering a replaced request touches no file.
  if (!request || request->first != number) return {};
  // Any other holder word, "studio" included, is removed below without touching preview-holder.
  if (request->second == "cli" || request->second == "mcp") {
    if (auto written = write_settings_file(home, PREVIEW_HOLDER_FILE, request->second); !written)
      return written;
  }
  // A failed holder write returned above, which leaves the request in place; errors from this
  // removal are ignored.
  std::error_code ignored;
  fs::remove(dir / PREVIEW_HOLDER_REQUEST_FILE, ignored);
  return {};
}

std::expected<void, std::string> dismiss_preview_holder(const fs::path& home, std::uint64_t number) {
  auto lock = take_control_lock(home);
  if (!lock) return std::unexpected(lock.error());
  clear_holder_request(kestro::sys::settings_folder(home), number);
  return {};
}

std::optional<PreviewAction> parse_preview_action(std::string_view text) {
  const auto words = preview_text::split_words(text);
  if (words.empty()) return std::nullopt;
  PreviewAction action;
  action.word = std::string(words[0]);
  // A second word that is not a number leaves number at 0, and that word is dropped rather than
  // moved to rest.
  if (words.size() > 1) action.number = preview_text::parse_unsigned(words[1]).value_or(0);
  std::vector<std::string_view> rest;
  if (words.size() > 2) {
    // For "start 7 fill Display 1", fit is "fill" and rest is "Display 1". For "pick 7 Display 1",
    // the third word starts rest.
    if ((action.word == "fit" || action.word == "start") && is_fit_word(words[2])) {
      action.fit = std::string(words[2]);
    } else {
      rest.push_back(words[2]);
    }
  }
  for (std::size_t i = 3; i < words.size(); ++i) rest.push_back(words[i]);
  if (!rest.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += rest[i];
    }
    action.rest = std::move(joined);
  }
  return action;
}

std::optional<PreviewAction> take_preview_action(const fs::path& home) {
  auto lock = take_control_lock(home);
  // A busy lock yields none, the same as an absent file, so the caller simply tries again on its
  // next poll.
  if (!lock) return std::nullopt;
  const fs::path path = kestro::sys::settings_folder(home) / PREVIEW_CONTROL_FILE;
  auto text = read_utf8(path);
  if (!text) return std::nullopt;
  std::error_code ignored;
  // The file is removed before parsing, so a file with no word is consumed as well; a failed
  // removal is ignored.
  fs::remove(path, ignored);
  return parse_preview_action(*text);
}

std::optional<PreviewWatch> read_preview_watch(const fs::path& home) {
  auto text = kestro::sys::read_file(kestro::sys::settings_folder(home) / PREVIEW_WATCH_FILE);
  if (!text) return std::nullopt;
  // One object: the record reader alone would also take the array form.
  const std::string_view body = json::trim(*text);
  // from_str would also take an array, so the trimmed text must begin with '{'.
  if (body.empty() || body.front() != '{') return std::nullopt;
  auto watch = json::from_str<PreviewWatch>(*text);
  if (!watch) return std::nullopt;
  return std::move(*watch);
}

std::expected<void, std::string> write_preview_watch(const fs::path& home, const PreviewWatch& watch) {
  return write_settings_file(home, PREVIEW_WATCH_FILE, json::to_string(watch));
}

std::expected<void, std::string> remember_preview_presentation(const fs::path& home, std::string_view fit,
                                                               std::string_view crop,
                                                               std::string_view aspect) {
  // Starting from the stored record keeps its other fields; only the three presentation fields
  // change.
  PreviewWatch watch = read_preview_watch(home).value_or(PreviewWatch{});
  watch.fit = (fit == "fill" || fit == "stretch") ? std::string(fit) : std::string("fit");
  watch.crop = (crop == "top" || crop == "left") ? std::string(crop) : std::string("center");
  watch.aspect = aspect == "9:16" ? std::string(aspect) : std::string("16:9");
  return write_preview_watch(home, watch);
}

std::expected<void, std::string> remember_preview_match(const fs::path& home, bool matches,
                                                        std::string_view sentence) {
  return write_settings_file(home, PREVIEW_MATCH_FILE,
                             json::to_string(PreviewMatch{matches, std::string(sentence)}));
}

std::optional<std::string> preview_start_toast(std::optional<std::string_view> label,
                                               std::optional<std::uint32_t> width,
                                               std::optional<std::uint32_t> height) {
  if (!label) return std::nullopt;
  std::string text(json::trim(*label));
  if (text.empty()) return std::nullopt;
  // A zero size counts as unknown. For example, "Display 1" with 1920 and 1080 gives "Previewing
  // Display 1 · 1920×1080".
  if (width && height && *width != 0 && *height != 0) {
    const std::string times = fmt::format("{}\u00d7{}", *width, *height);
    const std::string letter = fmt::format("{}x{}", *width, *height);
    // A label already ending in "1920×1080" or "1920x1080" is left as it is, so the size is not
    // shown twice.
    if (!text.ends_with(times) && !text.ends_with(letter)) text = fmt::format("{} \u00b7 {}", text, times);
  }
  return "Previewing " + text;
}

std::optional<std::string> attach_preview_start_toast(std::optional<std::string_view> announcement,
                                                      std::optional<std::string_view> toast) {
  const auto unchanged = [&]() -> std::optional<std::string> {
    if (!announcement) return std::nullopt;
    return std::string(*announcement);
  };
  if (!toast) return unchanged();
  const std::string_view text = json::trim(*toast);
  if (text.empty()) return unchanged();

  std::string token = "toast:";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // next_code_point moves pos past one code point, so each character is kept or encoded as its
    // whole byte sequence.
    const char32_t c = preview_text::next_code_point(text, pos);
    const std::string_view bytes = text.substr(start, pos - start);
    // "|" separates announcement parts and "%" starts an escape, so both are encoded, along with
    // DEL and the C0 and C1 controls; "a|b" becomes "toast:a%7Cb".
    if (c == U'|' || c == U'%' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      append_percent(token, bytes);
    } else {
      token += bytes;
    }
  }

  if (!announcement) return token;
  // Each "|"-separated part is checked; a part that already starts with "toast:" returns the
  // announcement unchanged, so the token is never added twice.
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = announcement->find('|', start);
    const std::string_view part =
        announcement->substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (part.size() >= 6 && part.starts_with("toast:")) return std::string(*announcement);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // An empty announcement gives the token alone rather than one with a leading "|".
  if (announcement->empty()) return token;
  return fmt::format("{}|{}", *announcement, token);
}

}  // namespace kestrova::preview
