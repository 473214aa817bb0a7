/*
 * Asks up to three JSON feeds over HTTP for the published version, and keeps the last check and
 * the update preferences as files in the settings folder. check_update tries each feed through
 * ask_feed in order and stops at the first that yields a version. It ranks that version against
 * the running one with compare_versions and stores the record through save_check. The readers go
 * key by key, so a missing or mistyped value falls back instead of failing the whole read.
 * reconcile_saved_check works out a saved check's status again for another running version, and
 * save_update_prefs keeps a damaged file aside before replacing it atomically.
 */
#include "kestro/engine/update.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "kestro/json/text.hpp"
#include "kestro/net/http.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::engine::update {
namespace {

// 10 << 20 = 10,485,760 bytes, the largest feed body the client is asked to accept.
constexpr std::uint64_t MAX_FEED_BYTES = 10u << 20;

// Trimmed of white space at both ends, then of every leading lower-case "v".
std::string_view bare_version(std::string_view text) {
  // " vv1.2 " gives "1.2"; an upper-case "V" is kept.
  std::string_view v = kestro::json::trim(text);
  while (v.starts_with('v')) v.remove_prefix(1);
  return v;
}

// The digit runs of a version as numbers; runs too large for 64 bits are dropped.
std::vector<std::uint64_t> version_numbers(std::string_view text) {
  const std::string_view v = bare_version(text);
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  // Every non-digit separates: "1.2.3-beta.1" gives 1, 2, 3, 1 and "1.2.3-rc" gives 1, 2, 3.
  while (i < v.size()) {
    if (v[i] < '0' || v[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < v.size() && v[end] >= '0' && v[end] <= '9') ++end;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(v.data() + i, v.data() + end, value);
    // A run above 2^64-1 fails with result_out_of_range and is skipped, so the runs after it move
    // up a position.
    if (ec == std::errc() && ptr == v.data() + end) numbers.push_back(value);
    i = end;
  }
  return numbers;
}

std::string_view status_of(std::string_view installed, std::string_view latest) {
  // An installed version below the latest means an update is available; above it, the installed
  // one is newer.
  const auto order = compare_versions(installed, latest);
  if (order < 0) return STATUS_AVAILABLE;
  if (order > 0) return STATUS_NEWER;
  return STATUS_UP_TO_DATE;
}

// Before the epoch: 0. (The system clock counts 64-bit nanoseconds, so milliseconds always fit.)
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string text_member(const kestro::json::Value& object, std::string_view key) {
  // A missing key and a value that is not a string both give "".
  const kestro::json::Value* v = object.find(key);
  if (v == nullptr) return {};
  return std::string(v->as_str().value_or(""));
}

// What one feed answered: the record's feed part, or the error text of this feed.
struct FeedAnswer {
  std::string latest;
  std::string notes;
  std::string artifact_url;
};

std::expected<FeedAnswer, std::string> ask_feed(const std::string& feed, const CheckSettings& settings) {
  kestro::net::HttpClient client;  // a fresh client per feed: nothing is kept between attempts
  kestro::net::Request request;
  request.url = feed;
  request.timeout = settings.limit;
  request.max_redirects = 5;
  request.max_body_bytes = MAX_FEED_BYTES;
  request.ca_file = settings.ca_file;
  request.headers = {{"Accept", "application/json"}};
  auto answer = client.send(request);
  if (!answer) {
    std::string text = answer.error().to_string();
    // The feed's address is prefixed only when the client's text lacks it, so a transport error
    // names the feed once.
    if (text.find(feed) != std::string::npos) return std::unexpected(std::move(text));
    return std::unexpected(fmt::format("{}: {}", feed, text));
  }
  // Bytes that are not valid UTF-8 are refused before the JSON parser sees them.
  if (!kestro::json::is_valid_utf8(answer->body)) {
    return std::unexpected(fmt::format("{}: the answer is not valid UTF-8 text", feed));
  }
  auto document = kestro::json::parse(answer->body);
  if (!document)
    return std::unexpected(fmt::format("update feed was not json: {}", document.error().to_string()));

  FeedAnswer found;
  // A missing, non-string or blank version rejects this feed, and check_update moves on to the
  // next one.
  found.latest = std::string(bare_version(text_member(*document, "version")));
  if (found.latest.empty()) return std::unexpected(std::string("update feed has no version"));
  found.notes = text_member(*document, "notes");
  // The platforms object and its linux-x86_64 entry are both optional; when either is absent
  // artifact_url stays "".
  if (const kestro::json::Value* platforms = document->find("platforms")) {
    if (const kestro::json::Value* linux = platforms->find("linux-x86_64")) {
      found.artifact_url = text_member(*linux, "url");
    }
  }
  return found;
}

void save_check(const UpdateCheck& check) {
  // Best effort: when the folder cannot be made or the write fails, the check is still returned
  // unchanged.
  const auto path = check_path();
  // The settings folder is private to its user.
  if (!kestro::sys::create_dirs(path.parent_path(), 0700)) return;
  (void)kestro::sys::write_file_atomic(path, kestro::json::to_string(check));
}

}  // namespace

std::filesystem::path check_path() {
  return kestro::sys::settings_folder() / "update-check.json";
}
std::filesystem::path prefs_path() {
  return kestro::sys::settings_folder() / "update-prefs.json";
}

UpdateCheck check_update(std::string_view installed) {
  return check_update(installed, CheckSettings{});
}

UpdateCheck check_update(std::string_view installed, const CheckSettings& settings) {
  UpdateCheck result;
  // Kept exactly as passed; reconcile_saved_check later compares this text as is.
  result.installed = std::string(installed);
  std::string error;
  bool answered = false;
  for (const std::string& feed : settings.feeds) {
    auto answer = ask_feed(feed, settings);
    if (!answer) {
      error = std::move(answer.error());  // only the last failure's text survives
      continue;
    }
    result.latest = std::move(answer->latest);
    result.notes = std::move(answer->notes);
    result.artifact_url = std::move(answer->artifact_url);
    result.feed_url = feed;
    // Only reached with a non-empty latest, since ask_feed refuses a feed without one.
    result.status = std::string(status_of(installed, result.latest));
    answered = true;
    break;
  }
  if (!answered) {
    // With no answer, latest, notes and artifact_url stay "". The fixed text is used only when the
    // last failure's text was empty.
    result.feed_url = settings.feeds[0];
    result.status = std::string(STATUS_UNAVAILABLE);
    result.error = error.empty() ? std::string("update feed was not reachable") : std::move(error);
  }
  // Stamped after the feeds were asked, for success and failure alike, so it tells when the result
  // was known.
  result.checked_at = millis_since_epoch(settings.now ? settings.now() : std::chrono::system_clock::now());
  save_check(result);
  return result;
}

std::strong_ordering compare_versions(std::string_view first, std::string_view second) {
  const auto a = version_numbers(first);
  const auto b = version_numbers(second);
  // The shorter list is padded with zeros. 1.2 against 1.2.0 compares 0 with 0 at the third place
  // and is equal; 1.9 against 1.10 stops at 9 < 10.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::optional<UpdateCheck> last_update_check() {
  auto text = kestro::sys::read_file(check_path());
  if (!text) return std::nullopt;
  // Read key by key, each tolerated on its own, rather than as a strict record: a file from another version
  // (or damaged in one value) still tells the front end what it can.
  auto document = kestro::json::parse(*text);
  if (!document) return std::nullopt;
  UpdateCheck check;
  // The status is the one key the record cannot do without; an empty or missing status drops the
  // whole file.
  check.status = text_member(*document, "status");
  if (check.status.empty()) return std::nullopt;
  check.installed = text_member(*document, "installed");
  check.latest = text_member(*document, "latest");
  check.notes = text_member(*document, "notes");
  check.artifact_url = text_member(*document, "artifactUrl");
  check.feed_url = text_member(*document, "feedUrl");
  check.error = text_member(*document, "error");
  // A checkedAt that is absent or not an unsigned integer leaves 0.
  if (const kestro::json::Value* at = document->find("checkedAt"))
    check.checked_at = at->as_u64().value_or(0);
  return check;
}

std::optional<UpdateCheck> reconcile_saved_check(const UpdateCheck& saved, std::string_view running) {
  // The comparison is exact text, not compare_versions: a check made for "v1.2" is fitted again
  // for "1.2".
  if (saved.installed == running) return saved;
  // A check with no latest version, such as an unavailable one, has nothing to carry over.
  if (saved.latest.empty()) return std::nullopt;
  UpdateCheck fitted;
  fitted.installed = std::string(running);
  fitted.latest = saved.latest;
  fitted.notes = saved.notes;
  fitted.artifact_url = saved.artifact_url;
  fitted.feed_url = saved.feed_url;
  // Saved installed 1.2 and latest 1.3, now running 1.4: the status becomes newer and error stays
  // "".
  fitted.status = std::string(status_of(running, saved.latest));
  fitted.checked_at = 0;
  return fitted;
}

UpdatePrefs load_update_prefs() {
  UpdatePrefs prefs;
  auto text = kestro::sys::read_file(prefs_path());
  if (!text) return prefs;
  auto document = kestro::json::parse(*text);
  if (!document || !document->is_object()) return prefs;
  // A key that is present with a non-boolean value also takes the fallback.
  const auto flag = [&](std::string_view key, bool fallback) {
    const kestro::json::Value* v = document->find(key);
    return v != nullptr ? v->as_bool().value_or(fallback) : fallback;
  };
  prefs.auto_check = flag("autoCheck", prefs.auto_check);
  prefs.auto_download = flag("autoDownload", prefs.auto_download);
  prefs.auto_install = flag("autoInstall", prefs.auto_install);
  // Absent or not a string: no dismissed version.
  prefs.dismissed_version = text_member(*document, "dismissedVersion");
  return prefs;
}

std::expected<void, std::string> save_update_prefs(const UpdatePrefs& prefs) {
  const auto path = prefs_path();
  // The folder is made private to its user, as for the check file.
  if (auto made = kestro::sys::create_dirs(path.parent_path(), 0700); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  // A file that is no preferences object (a hand edit gone wrong) is kept beside it before it is replaced.
  const auto reads = [](std::string_view old) {
    const auto document = kestro::json::parse(old);
    return document && document->is_object();
  };
  // Run before the write, so the unreadable text survives; its failure stops the save before
  // anything is written.
  if (auto kept = kestro::sys::keep_if_damaged(path, reads); !kept) {
    return std::unexpected(kestro::sys::error_text(kept.error()));
  }
  // The whole record is serialised, so all four keys are written every time.
  if (auto written = kestro::sys::write_file_atomic(path, kestro::json::to_string(prefs)); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return {};
}

}  // namespace kestro::engine::update
