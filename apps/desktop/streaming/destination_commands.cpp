#include "streaming/destination_commands.hpp"

#include "kestro/capture/publish.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"

namespace kestrova::streaming {
namespace {

namespace publish = kestro::capture::publish;
namespace presets = kestro::capture::presets;
using kestro::capture::publish::redact_stream_secrets;

// Each command resolves the presets file under the settings home at the time it is called.
std::filesystem::path presets_path() { return presets::presets_file(kestro::sys::settings_home()); }

// Only the exact lowercase scheme prefix selects WHIP, so any other address goes to the RTMP
// probe.
bool is_whip(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::optional<std::string> stream_key() {
  auto key = kestro::sys::env_var("KESTROVA_STREAM_KEY");
  // A key that is not valid UTF-8 is treated as absent, so the address is probed without a key.
  if (key && !kestro::json::is_valid_utf8(*key)) key.reset();
  return key;
}

// The outcome text of one test of a stored address: the success sentence or the error's text.
std::string probe_text(const std::string& url) {
  // Unlike test_stream, this neither trims the stored address nor appends the stream key.
  auto probed = is_whip(url) ? publish::probe_whip_url(url) : publish::probe_rtmp_url(url);
  // Success and failure both become text, so one failing preset does not stop the loop in
  // test_all_stream_presets.
  return probed ? *probed : probed.error().to_string();
}

}  // namespace

std::expected<std::string, std::string> test_stream(std::string_view url) {
  // Trimmed so that surrounding spaces do not defeat the scheme check or end up in the probed
  // address.
  const std::string_view address = kestro::json::trim(url);
  if (is_whip(address)) {
    auto probed = publish::probe_whip_url(address);
    if (!probed) return std::unexpected(redact_stream_secrets(probed.error().to_string()));
    return std::move(*probed);
  }
  const auto key = stream_key();
  // Joins the key, if any, onto the address. An error from the join is returned as given.
  auto joined = publish::append_stream_key(address, key ? std::optional<std::string_view>(*key) : std::nullopt);
  if (!joined) return std::unexpected(joined.error());
  auto probed = publish::probe_rtmp_url(*joined);
  if (!probed) return std::unexpected(redact_stream_secrets(probed.error().to_string()));
  // The success text is redacted as well, since the probed address now holds the key.
  return redact_stream_secrets(*probed);
}

std::string stream_key_status() { return publish::stream_key_report(); }

std::expected<std::vector<StreamPreset>, std::string> list_stream_presets() {
  return presets::load_presets(presets_path());
}

std::expected<std::vector<StreamPreset>, std::string> save_stream_preset(std::string_view name,
                                                                         std::string_view url) {
  return presets::save_preset(presets_path(), name, url);
}

std::expected<std::vector<StreamPreset>, std::string> remember_stream_test(std::string_view url,
                                                                           std::string_view result) {
  const auto path = presets_path();
  // The result is redacted before it is stored. If storing fails, its error is answered instead of
  // the list.
  if (auto stored = presets::record_test_for_url(path, url, redact_stream_secrets(result)); !stored) {
    return std::unexpected(stored.error());
  }
  return presets::load_presets(path);
}

std::expected<std::vector<StreamPreset>, std::string> test_all_stream_presets() {
  const auto path = presets_path();
  auto list = presets::load_presets(path);
  if (!list) return std::unexpected(list.error());
  // Probes run one after another in file order, each blocking. A failed store ends the loop, and
  // the outcomes recorded before it stay in the file.
  for (const StreamPreset& preset : *list) {
    const std::string outcome = redact_stream_secrets(probe_text(preset.url));
    if (auto stored = presets::record_test(path, preset.name, outcome); !stored) {
      return std::unexpected(stored.error());
    }
  }
  // Reloaded so the answer shows the newly recorded outcomes.
  return presets::load_presets(path);
}

}  // namespace kestrova::streaming
