/*
 * Carries one publish from request to posted link. It checks the take in the library, reads the
 * destination, confirms its credentials, settles the hosts, renders the chosen clips into an
 * export and uploads that export. Each failure comes back as an error sentence, but missing
 * credentials yield a successful "blocked" outcome. Because that check precedes the on-disk check
 * and the render, nothing is exported or sent in that case.
 */
#include "publish/publish_commands.hpp"

#include <fmt/format.h>

#include <span>
#include <system_error>

#include "kestro/json/text.hpp"
#include "kestro/project/model/clips.hpp"
#include "library/media.hpp"
#include "library/take_files.hpp"
#include "publish/credentials.hpp"
#include "publish/hosts.hpp"
#include "publish/publish_errors.hpp"
#include "publish/uploads.hpp"

namespace kestrova::publish {

// Missing names {"A", "B"} give "Set A, B on this Mac." in the detail.
PublishOutcome blocked(std::string_view destination, std::string_view display_name,
                       const std::vector<std::string>& missing) {
  return PublishOutcome{
      std::string(destination), "blocked",
      fmt::format("Direct {} upload is blocked. Set {} on this Mac. Nothing was posted.", display_name,
                  fmt::join(missing, ", "))};
}

std::string publish_text(const std::filesystem::path& take) {
  // For "my-first-take.mov" the stem "my-first-take" becomes "my first take".
  std::string stem = take.stem().native();
  if (stem.empty() || !kestro::json::is_valid_utf8(stem)) stem = "take";
  for (char& c : stem) {
    if (c == '-') c = ' ';
  }
  return stem;
}

std::expected<publish::PublishOutcome, std::string> publish_take(std::string_view path, std::string_view destination,
                                                                 const std::vector<editor::ClipArg>& clips) {
  if (auto checked = library::check_library_take(path); !checked) return std::unexpected(std::move(checked.error()));
  // " X " and "YouTube" both match after trimming and lower-casing; the lowered text is also the
  // outcome's destination.
  const std::string chosen = kestro::json::ascii_lower(kestro::json::trim(destination));
  const bool to_x = chosen == "x";
  if (!to_x && chosen != "youtube") return publish::publish_refusal(publish::PublishError::ChooseDestination);
  // The order of this list is the order in which values are gathered below, and the upload calls
  // pick them by position.
  const std::span<const std::string_view> variables =
      to_x ? std::span<const std::string_view>(publish::X_VARIABLES)
           : std::span<const std::string_view>(publish::YOUTUBE_VARIABLES);
  const std::string_view display = to_x ? "X" : "YouTube";

  auto stored = publish::load_stored_from(publish::credentials_file());
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (auto missing = publish::missing_from(variables, *stored); !missing.empty()) {
    return publish::blocked(chosen, display, missing);
  }

  // The hosts are settled before any work: a broken hosts file stops the publish before the export.
  auto ends = publish::configured_endpoints();
  if (!ends) return std::unexpected(std::move(ends.error()));

  const std::filesystem::path take{std::string(path)};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(take, ec)) {
    return publish::publish_refusal(publish::PublishError::TakeNotOnDisk);
  }
  // An unreadable duration counts as 0. With no clips given, the whole take becomes one clip at
  // least 1 ms long before validation against that length.
  const std::uint64_t length = library::media_duration_ms(take).value_or(0);
  std::vector<kestro::project::TimelineClip> timeline;
  for (const editor::ClipArg& c : clips) timeline.push_back(c.clip());
  if (timeline.empty()) timeline.push_back(kestro::project::full_clip(length == 0 ? 1 : length));
  if (auto valid = kestro::project::validate_clips(timeline, length); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  const std::filesystem::path output = editor::export_path(take);
  if (auto rendered = editor::export_sequence(take, timeline, output); !rendered) {
    return std::unexpected(std::move(rendered.error()));
  }

  std::vector<std::string> values;
  for (const std::string_view variable : variables) {
    // Credentials are looked up again for their values; one that cannot be found now stops the
    // publish with its name.
    auto value = publish::lookup_credential(variable, *stored);
    if (!value) return publish::publish_refusal(publish::PublishError::CredentialNotSet, variable);
    values.push_back(std::move(*value));
  }
  const std::string text = publish::publish_text(take);
  // X takes the four values in list order; YouTube takes the first three.
  auto uploaded = to_x ? publish::upload_x(*ends, publish::XCredentials{values[0], values[1], values[2], values[3]},
                                           output, text)
                       : publish::upload_youtube(*ends, values[0], values[1], values[2], output, text);
  if (!uploaded) return std::unexpected(std::move(uploaded.error()));
  // The detail is whatever text the upload returned.
  return publish::PublishOutcome{chosen, "posted", std::move(*uploaded)};
}

}  // namespace kestrova::publish
