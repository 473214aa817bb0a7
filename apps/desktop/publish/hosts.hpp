#pragma once
// Where the publishing requests go, as the settings say: the services' own hosts unless an optional
// "publish-hosts.json" in the settings folder names others (a loopback stand-in and the CA that signed its
// certificate, for a run of the whole program under test). Without the file nothing changes.
//
//   {"googleToken": "https://127.0.0.1:4443", "youtubeUpload": "https://127.0.0.1:4443",
//    "youtubeLink": "https://yt.example", "xUpload": "…", "xPost": "…", "xLink": "…", "caFile": "/abs/ca.pem"}
//
// Every key is optional. A host must be an https address (a final "/" is dropped); the CA file must be an
// absolute path to a file. A file that cannot be read or breaks these rules stops the publish with its sentence,
// so that a broken test set-up never reaches the real services.
//
// Threads: any; every call reads the file afresh.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"
#include "publish/endpoints.hpp"

namespace kestrova::publish {

struct PublishHosts {
  std::optional<std::string> googleToken{};
  std::optional<std::string> youtubeUpload{};
  std::optional<std::string> youtubeLink{};
  std::optional<std::string> xUpload{};
  std::optional<std::string> xPost{};
  std::optional<std::string> xLink{};
  std::optional<std::string> caFile{};

  static constexpr std::string_view json_name = "PublishHosts";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    using H = PublishHosts;
    return std::tuple{defaulted("googleToken", &H::googleToken), defaulted("youtubeUpload", &H::youtubeUpload),
                      defaulted("youtubeLink", &H::youtubeLink),   defaulted("xUpload", &H::xUpload),
                      defaulted("xPost", &H::xPost),               defaulted("xLink", &H::xLink),
                      defaulted("caFile", &H::caFile)};
  }
};

// settings home / ".kestrova" / "publish-hosts.json".
std::filesystem::path hosts_file();

// `base` with the entries of the hosts file `path` over it; `base` itself when there is no such file.
// Errors: the system's text of a failed read; "publish-hosts.json is damaged: {reader's description}";
// "publish-hosts.json: {key} must be an https address"; "publish-hosts.json: caFile must be the absolute path
// of a file".
std::expected<PublishEndpoints, std::string> endpoints_with_hosts(PublishEndpoints base,
                                                                  const std::filesystem::path& path);

// The endpoints a publish uses: the services' own with the settings' hosts file over them.
std::expected<PublishEndpoints, std::string> configured_endpoints();

}  // namespace kestrova::publish
