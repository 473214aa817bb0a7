#pragma once
// The user's own publishing credentials for YouTube and X: seven texts in publish-credentials.json in the
// settings folder, saved and cleared from the page and looked up by the publish command, where an environment
// variable of the same meaning comes first. The values never travel back to the page: every command answers
// only which destinations have a complete stored set.
//
// The file is read strictly (one object of strings, no key twice, nothing around it); an empty or damaged
// file is reported and never replaced. It is written whole through an atomic write, created 0600 from the
// start in a 0700 folder. No value is ever logged or put into a sentence.
//
// Threads: the command thread; every call reads the file afresh and keeps nothing.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"

namespace kestrova::publish {

struct StoredCredentials {
  std::string youtubeClientId{};
  std::string youtubeClientSecret{};
  std::string youtubeRefreshToken{};
  std::string xApiKey{};
  std::string xApiSecret{};
  std::string xAccessToken{};
  std::string xAccessTokenSecret{};

  bool operator==(const StoredCredentials&) const = default;

  static constexpr std::string_view json_name = "StoredCredentials";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using S = StoredCredentials;
    return std::tuple{defaulted("youtubeClientId", &S::youtubeClientId),
                      defaulted("youtubeClientSecret", &S::youtubeClientSecret),
                      defaulted("youtubeRefreshToken", &S::youtubeRefreshToken),
                      defaulted("xApiKey", &S::xApiKey),
                      defaulted("xApiSecret", &S::xApiSecret),
                      defaulted("xAccessToken", &S::xAccessToken),
                      defaulted("xAccessTokenSecret", &S::xAccessTokenSecret)};
  }
};

struct CredentialStatus {
  bool youtube = false;
  bool x = false;

  bool operator==(const CredentialStatus&) const = default;

  static constexpr std::string_view json_name = "CredentialStatus";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("youtube", &CredentialStatus::youtube), required("x", &CredentialStatus::x)};
  }
};

// The variables of each destination, in order.
inline constexpr std::string_view X_VARIABLES[] = {"KESTROVA_X_API_KEY", "KESTROVA_X_API_SECRET",
                                                   "KESTROVA_X_ACCESS_TOKEN", "KESTROVA_X_ACCESS_TOKEN_SECRET"};
inline constexpr std::string_view YOUTUBE_VARIABLES[] = {
    "KESTROVA_YOUTUBE_CLIENT_ID", "KESTROVA_YOUTUBE_CLIENT_SECRET", "KESTROVA_YOUTUBE_REFRESH_TOKEN"};

// settings kestro::sys::settings_folder(home) / "publish-credentials.json".
std::filesystem::path credentials_file();

// Seven empty values when the file does not exist. Errors: the system's text of a failed read,
// "publish-credentials.json is empty and was not replaced", "publish-credentials.json is damaged and was not
// replaced: {reader's description}".
std::expected<StoredCredentials, std::string> load_stored_from(const std::filesystem::path& path);

// The incoming value trimmed when anything is left of it, else the stored value unchanged.
std::string keep(std::string_view incoming, const std::string& stored);
StoredCredentials merge_stored(const StoredCredentials& stored, const StoredCredentials& incoming);

// Loads (its error first, nothing written), merges and writes the file; answers the status.
std::expected<CredentialStatus, std::string> save_stored_to(const std::filesystem::path& path,
                                                            const StoredCredentials& incoming);

// Empties the fields of one name ("youtube", "x", or a value's kebab-case or snake_case name); "unknown
// credential {name}" for any other, nothing written.
std::expected<CredentialStatus, std::string> clear_stored_field(const std::filesystem::path& path,
                                                                std::string_view name);

CredentialStatus credential_status_of(const StoredCredentials& stored);

// The environment variable when set, valid and not blank (trimmed), else the stored field of the same meaning
// when not blank (trimmed), else none.
std::optional<std::string> lookup_credential(std::string_view variable, const StoredCredentials& stored);

// The names, in order, that lookup_credential finds nothing for.
std::vector<std::string> missing_from(std::span<const std::string_view> variables, const StoredCredentials& stored);

// "publish_credential_status", "save_publish_credentials", "clear_publish_credential" on credentials_file().
std::expected<CredentialStatus, std::string> publish_credential_status();
std::expected<CredentialStatus, std::string> save_publish_credentials(
    const StoredCredentials& credentials);
std::expected<CredentialStatus, std::string> clear_publish_credential(std::string_view field);

}  // namespace kestrova::publish
