/*
 * Keeps a list of streaming destinations as JSON in the settings folder. Every address goes
 * through redact_destination before it is stored or compared, so the file and all matching only
 * see the shortened form. load_presets applies the same redaction to what it reads and drops
 * entries without a name or usable scheme. save_preset, record_test and record_test_for_url each
 * load the list, change one entry and write the whole list back through write_presets. A missing
 * file reads as an empty list, while an empty or unparsable file is an error, so it is never
 * overwritten.
 */
#include "kestro/capture/presets.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "kestro/json/json.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::capture::presets {
namespace {

namespace fs = std::filesystem;
using kestro::json::trim;

constexpr std::string_view kSchemeRefused =
    "Enter an rtmp://, rtmps://, or https:// address before saving a destination.";

bool usable_scheme(std::string_view url) {
  return url.starts_with("rtmp://") || url.starts_with("rtmps://") || url.starts_with("https://") ||
         url.starts_with("http://");
}

// Drops everything up to the last '@': "user:pw@host" gives "host".
std::string_view host_of(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

bool same_name(std::string_view a, std::string_view b) { return kestro::json::eq_ignore_ascii_case(a, b); }

}  // namespace

fs::path presets_file(const fs::path& home) { return kestro::sys::settings_folder(home) / "stream-presets.json"; }

// Returns empty text for input without "://" or with any scheme other than rtmp, rtmps, http or
// https. Text after '#' is always dropped first.
std::string redact_destination(std::string_view url) {
  std::string_view text = trim(url);
  text = text.substr(0, text.find('#'));
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string_view scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);

  if (scheme == "rtmp" || scheme == "rtmps") {
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      if (rest.empty()) return {};
      return std::string(scheme) + "://" + std::string(rest);
    }
    const std::string_view host = host_of(rest.substr(0, slash));
    if (host.empty()) return {};
    std::string_view path = rest.substr(slash + 1);
    // Empty segments are skipped, so "host//app/k" still yields "app"; a path of only slashes
    // yields just the host.
    while (true) {
      const std::size_t next = path.find('/');
      if (const std::string_view segment = path.substr(0, next); !segment.empty()) {
        return std::string(scheme) + "://" + std::string(host) + "/" + std::string(segment);
      }
      if (next == std::string_view::npos) break;
      path.remove_prefix(next + 1);
    }
    return std::string(scheme) + "://" + std::string(host);
  }
  if (scheme == "http" || scheme == "https") {
    const std::size_t q = rest.find('?');
    const std::string_view before = rest.substr(0, q);
    const std::size_t slash = before.find('/');
    const std::string_view host = host_of(before.substr(0, slash));
    if (host.empty()) return {};
    std::string out = std::string(scheme) + "://" + std::string(host);
    if (slash != std::string_view::npos) out += before.substr(slash);
    if (q != std::string_view::npos) {
      std::string_view query = rest.substr(q + 1);
      std::string kept;
      while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::string_view key = pair.substr(0, pair.find('='));
        if (!pair.empty() && key != "bearer" && key != "authorization") {
          kept += kept.empty() ? "" : "&";
          kept += pair;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
      }
      if (!kept.empty()) out += "?" + kept;
    }
    return out;
  }
  return {};
}

std::expected<Presets, std::string> load_presets(const fs::path& path) {
  auto text = kestro::sys::read_file(path);
  if (!text) {
    // Only a missing file counts as an empty list; other read errors are returned.
    if (text.error() == std::errc::no_such_file_or_directory) return Presets{};
    return std::unexpected(kestro::sys::error_text(text.error()));
  }
  if (!kestro::json::is_valid_utf8(*text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::unexpected(std::string("stream-presets.json is empty and was not replaced"));
  auto parsed = kestro::json::from_str<Presets>(trimmed);
  if (!parsed) {
    return std::unexpected("stream-presets.json is damaged and was not replaced: " + parsed.error().to_string());
  }
  Presets out;
  // Stored entries are re-redacted and their names trimmed; any entry left with an empty name or
  // an unusable address is dropped.
  for (StreamPreset& p : *parsed) {
    p.url = redact_destination(p.url);
    p.name = std::string(trim(p.name));
    if (p.name.empty() || !usable_scheme(p.url)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<void, std::string> write_presets(const fs::path& path, const Presets& presets) {
  // Parent folders are created first.
  if (path.has_parent_path()) {
    if (auto made = kestro::sys::create_dirs(path.parent_path()); !made) {
      return std::unexpected(kestro::sys::error_text(made.error()));
    }
  }
  const std::string bytes = kestro::json::to_string_pretty(presets);
  if (auto written = kestro::sys::write_file_atomic(path, bytes, 0600); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  // The mode is set again on the final path; a failure here is reported even though the data is
  // already written.
  if (::chmod(path.c_str(), 0600) != 0) {
    return std::unexpected(kestro::sys::errno_text(errno));
  }
  return {};
}

std::expected<Presets, std::string> save_preset(const fs::path& path, std::string_view name_in,
                                                std::string_view url_in) {
  // Redacted first, so the scheme check and the stored value both use the shortened form; an
  // address that redacts to empty fails the check.
  const std::string url = redact_destination(url_in);
  if (!usable_scheme(url) || url == "rtmp://" || url == "rtmps://") {
    return std::unexpected(std::string(kSchemeRefused));
  }
  const std::string name(trim(name_in));
  if (name.empty()) return std::unexpected(std::string("Name the destination."));
  auto list = load_presets(path);
  if (!list) return std::unexpected(list.error());

  // Finds the first entry matching the name (ignoring ASCII case) and the first with the same
  // address. If they are different entries the save is refused; if only one exists, that entry is
  // updated.
  StreamPreset* by_name = nullptr;
  StreamPreset* by_url = nullptr;
  for (StreamPreset& p : *list) {
    if (!by_name && same_name(p.name, name)) by_name = &p;
    if (!by_url && p.url == url) by_url = &p;
  }
  if (by_name && by_url && by_name != by_url) {
    return std::unexpected(std::string("That name and address belong to two different destinations."));
  }
  if (StreamPreset* found = by_name ? by_name : by_url) {
    found->name = name;
    // A changed address clears the last test result, because it was for the old address.
    if (found->url != url) {
      found->url = url;
      found->last_test.clear();
      found->last_test_unix_ms = 0;
    }
  } else {
    // A new entry's id is the current time in milliseconds as text.
    list->push_back(StreamPreset{std::to_string(kestro::sys::unix_millis_or_zero()), name, url, {}, 0});
  }
  if (auto written = write_presets(path, *list); !written) return std::unexpected(written.error());
  return std::move(*list);
}

std::expected<StreamPreset, std::string> record_test(const fs::path& path, std::string_view name_in,
                                                     std::string_view result) {
  auto list = load_presets(path);
  if (!list) return std::unexpected(list.error());
  // Updates the first entry whose trimmed name matches ignoring ASCII case. A copy of the entry is
  // returned once the whole list is written.
  const std::string_view name = trim(name_in);
  for (StreamPreset& p : *list) {
    if (!same_name(p.name, name)) continue;
    p.last_test = std::string(trim(result));
    p.last_test_unix_ms = kestro::sys::unix_millis_or_zero();
    StreamPreset copy = p;
    if (auto written = write_presets(path, *list); !written) return std::unexpected(written.error());
    return copy;
  }
  return std::unexpected("no saved destination named " + std::string(name));
}

std::expected<std::optional<StreamPreset>, std::string> record_test_for_url(const fs::path& path,
                                                                            std::string_view url_in,
                                                                            std::string_view result) {
  // Redacting the input lets a full address, key included, match its stored shortened form. With
  // no match, nothing is written and an empty optional is returned.
  const std::string url = redact_destination(url_in);
  auto list = load_presets(path);
  if (!list) return std::unexpected(list.error());
  for (StreamPreset& p : *list) {
    if (p.url != url) continue;
    p.last_test = std::string(trim(result));
    p.last_test_unix_ms = kestro::sys::unix_millis_or_zero();
    StreamPreset copy = p;
    if (auto written = write_presets(path, *list); !written) return std::unexpected(written.error());
    return std::optional<StreamPreset>(std::move(copy));
  }
  return std::optional<StreamPreset>();
}

}  // namespace kestro::capture::presets
