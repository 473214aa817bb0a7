#pragma once

// Saved live destinations ("stream-presets.json" in the settings folder): a JSON array of named addresses with
// their secret parts removed and the outcome of the last test. Every call reads the whole file and, when it
// changes something, writes the whole file back (pretty, atomically, mode 0600). A file that is empty or
// damaged is reported and never replaced.
//
// Threads: no lock; the callers are synchronous commands that run one at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestro::capture::presets {

struct StreamPreset {
  std::string id;  // epoch milliseconds at creation, as text
  std::string name;
  std::string url;  // redact_destination of the address
  std::string last_test;
  std::uint64_t last_test_unix_ms = 0;
  bool operator==(const StreamPreset&) const = default;

  static constexpr std::string_view json_name = "StreamPreset";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &StreamPreset::id), required("name", &StreamPreset::name),
                      required("url", &StreamPreset::url), defaulted("lastTest", &StreamPreset::last_test),
                      defaulted("lastTestUnixMs", &StreamPreset::last_test_unix_ms)};
  }
};

using Presets = std::vector<StreamPreset>;

std::filesystem::path presets_file(const std::filesystem::path& home);

// The address as it is stored: RTMP(S) keeps scheme, host and application (no key, query or user); WHIP
// keeps its path and every query pair but "bearer" and "authorization" (no user). Empty when unusable.
std::string redact_destination(std::string_view url);

std::expected<Presets, std::string> load_presets(const std::filesystem::path& path);
std::expected<void, std::string> write_presets(const std::filesystem::path& path, const Presets& presets);
// Insert or update keyed by name (ASCII case ignored) and address; the whole list as written.
std::expected<Presets, std::string> save_preset(const std::filesystem::path& path, std::string_view name,
                                                std::string_view url);
std::expected<StreamPreset, std::string> record_test(const std::filesystem::path& path, std::string_view name,
                                                     std::string_view result);
// None (and nothing written) when no preset holds the address.
std::expected<std::optional<StreamPreset>, std::string> record_test_for_url(const std::filesystem::path& path,
                                                                            std::string_view url,
                                                                            std::string_view result);

}  // namespace kestro::capture::presets
