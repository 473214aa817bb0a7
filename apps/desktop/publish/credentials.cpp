/*
 * Reads, merges, clears and writes the stored credentials record, and answers lookups that prefer
 * the environment. Saving and clearing both load first and return the load's error before writing
 * anything. Each then writes through write_record, which makes the folder 0700, writes the whole
 * record 0600 and answers the destination status of what was written. The MEANINGS table ties each
 * environment variable and clearing name to its member, so merge, clear and lookup all loop over
 * it.
 */
#include "publish/credentials.hpp"

#include <fmt/format.h>

#include <span>

#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "publish/publish_errors.hpp"

namespace kestrova::publish {
namespace {

using S = StoredCredentials;

// Also put into the empty and damaged refusal sentences.
constexpr std::string_view FILE_NAME = "publish-credentials.json";

// Variable -> field, and the clearing names -> fields.
struct Meaning {
  // One row per stored value; field is a pointer to a member, so a loop can read or write any of
  // them.
  std::string_view variable;
  std::string_view kebab;
  std::string S::*field;
};
constexpr Meaning MEANINGS[] = {
    {"KESTROVA_YOUTUBE_CLIENT_ID", "youtube-client-id", &S::youtubeClientId},
    {"KESTROVA_YOUTUBE_CLIENT_SECRET", "youtube-client-secret", &S::youtubeClientSecret},
    {"KESTROVA_YOUTUBE_REFRESH_TOKEN", "youtube-refresh-token", &S::youtubeRefreshToken},
    {"KESTROVA_X_API_KEY", "x-api-key", &S::xApiKey},
    {"KESTROVA_X_API_SECRET", "x-api-secret", &S::xApiSecret},
    {"KESTROVA_X_ACCESS_TOKEN", "x-access-token", &S::xAccessToken},
    {"KESTROVA_X_ACCESS_TOKEN_SECRET", "x-access-token-secret", &S::xAccessTokenSecret},
};

// Text of white space only counts as blank.
bool blank(std::string_view s) { return kestro::json::trim(s).empty(); }

// For example, "x-api-key" becomes "x_api_key", so clearing accepts either spelling.
std::string snake_of(std::string_view kebab) {
  std::string out(kebab);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::expected<CredentialStatus, std::string> write_record(const std::filesystem::path& path,
                                                          const StoredCredentials& record) {
  if (auto made = kestro::sys::create_dirs(path.parent_path(), 0700); !made) {
    return std::unexpected(kestro::sys::error_text(made.error()));
  }
  // Created 0600 through the atomic write: never readable by others, never left cut short.
  if (auto written = kestro::sys::write_file_atomic(path, kestro::json::to_string_pretty(record), 0600); !written) {
    return std::unexpected(kestro::sys::error_text(written.error()));
  }
  return credential_status_of(record);
}

}  // namespace

std::filesystem::path credentials_file() { return kestro::sys::settings_folder() / FILE_NAME; }

// A missing file reads as all values empty; any other read failure answers the system's text.
std::expected<StoredCredentials, std::string> load_stored_from(const std::filesystem::path& path) {
  auto text = kestro::sys::read_file(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return StoredCredentials{};
    return std::unexpected(kestro::sys::error_text(text.error()));
  }
  // UTF-8 is checked before blankness, so invalid bytes report FileNotUtf8 even when nothing else
  // is in the file.
  if (!kestro::json::is_valid_utf8(*text)) return publish_refusal(PublishError::FileNotUtf8);
  if (blank(*text)) return publish_refusal(PublishError::FileEmpty, FILE_NAME);
  // The record's reader: an object (keys in any order, unknown ones skipped), each value a string, no key
  // twice, nothing but white space around it.
  auto record = kestro::json::from_str<StoredCredentials>(*text);
  if (!record) {
    return publish_refusal(PublishError::FileDamaged, FILE_NAME, record.error().to_string());
  }
  return std::move(*record);
}

// keep(" abc ", "old") gives "abc", while keep("  ", "old") gives "old": a blank incoming value
// never erases a stored one.
std::string keep(std::string_view incoming, const std::string& stored) {
  const std::string_view trimmed = kestro::json::trim(incoming);
  return trimmed.empty() ? stored : std::string(trimmed);
}

StoredCredentials merge_stored(const StoredCredentials& stored, const StoredCredentials& incoming) {
  StoredCredentials merged;
  // merged starts empty, and each of the seven members is listed in MEANINGS, so each is set here.
  for (const Meaning& m : MEANINGS) merged.*(m.field) = keep(incoming.*(m.field), stored.*(m.field));
  return merged;
}

std::expected<CredentialStatus, std::string> save_stored_to(const std::filesystem::path& path,
                                                            const StoredCredentials& incoming) {
  // A damaged or empty file stops the save here and stays as it was.
  auto stored = load_stored_from(path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return write_record(path, merge_stored(*stored, incoming));
}

std::expected<CredentialStatus, std::string> clear_stored_field(const std::filesystem::path& path,
                                                                std::string_view name) {
  auto stored = load_stored_from(path);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The name is trimmed first, so " youtube " is accepted.
  const std::string_view trimmed = kestro::json::trim(name);
  bool known = false;
  for (const Meaning& m : MEANINGS) {
    // "youtube" covers the three YOUTUBE rows and "x" the four whose variables start with
    // "KESTROVA_X_"; no YouTube variable starts that way.
    const bool group = (trimmed == "youtube" && m.variable.starts_with("KESTROVA_YOUTUBE_")) ||
                       (trimmed == "x" && m.variable.starts_with("KESTROVA_X_"));
    // No break: every row is checked, so a group name empties all of its members.
    if (group || trimmed == m.kebab || trimmed == snake_of(m.kebab)) {
      (*stored).*(m.field) = "";
      known = true;
    }
  }
  // An unknown name is refused and nothing is written.
  if (!known) return publish_refusal(PublishError::UnknownCredential, trimmed);
  return write_record(path, *stored);
}

// A destination is complete only when all of its values are non-blank.
CredentialStatus credential_status_of(const StoredCredentials& s) {
  return CredentialStatus{
      .youtube = !blank(s.youtubeClientId) && !blank(s.youtubeClientSecret) && !blank(s.youtubeRefreshToken),
      .x = !blank(s.xApiKey) && !blank(s.xApiSecret) && !blank(s.xAccessToken) && !blank(s.xAccessTokenSecret)};
}

std::optional<std::string> lookup_credential(std::string_view variable, const StoredCredentials& stored) {
  // An environment value that is not UTF-8 or is blank is passed over for the stored one; either
  // one is returned trimmed.
  if (auto value = kestro::sys::env_var(std::string(variable).c_str());
      value && kestro::json::is_valid_utf8(*value) && !blank(*value)) {
    return std::string(kestro::json::trim(*value));
  }
  for (const Meaning& m : MEANINGS) {
    // A variable missing from MEANINGS finds nothing in the file, whatever is stored.
    if (m.variable == variable && !blank(stored.*(m.field))) return std::string(kestro::json::trim(stored.*(m.field)));
  }
  return std::nullopt;
}

std::vector<std::string> missing_from(std::span<const std::string_view> variables, const StoredCredentials& stored) {
  std::vector<std::string> missing;
  // Kept in the order of variables; with only KESTROVA_X_API_KEY found, X_VARIABLES yields the
  // other three.
  for (const std::string_view variable : variables) {
    if (!lookup_credential(variable, stored)) missing.emplace_back(variable);
  }
  return missing;
}

std::expected<publish::CredentialStatus, std::string> publish_credential_status() {
  // The file is read afresh on each call.
  auto stored = publish::load_stored_from(publish::credentials_file());
  if (!stored) return std::unexpected(std::move(stored.error()));
  return publish::credential_status_of(*stored);
}

std::expected<publish::CredentialStatus, std::string> save_publish_credentials(
    const publish::StoredCredentials& credentials) {
  return publish::save_stored_to(publish::credentials_file(), credentials);
}

std::expected<publish::CredentialStatus, std::string> clear_publish_credential(std::string_view field) {
  return publish::clear_stored_field(publish::credentials_file(), field);
}

}  // namespace kestrova::publish
