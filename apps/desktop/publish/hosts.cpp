/*
 * Lays the optional hosts file over a set of endpoints. endpoints_with_hosts reads the file,
 * parses it into PublishHosts, then walks a table that pairs each optional field with its key and
 * the endpoint string it replaces, passing each through take_host. The first refused entry ends
 * the call, and since base is taken by value the caller never sees a partly changed set.
 * configured_endpoints applies this to the built-in defaults and the settings folder's file.
 */
#include "publish/hosts.hpp"

#include <fmt/format.h>

#include "kestro/json/text.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"
#include "publish/publish_errors.hpp"

namespace kestrova::publish {
namespace {

constexpr std::string_view FILE_NAME = "publish-hosts.json";

std::expected<void, std::string> take_host(const std::optional<std::string>& given, std::string_view key,
                                           std::string& into) {
  if (!given) return {};
  std::string host(kestro::json::trim(*given));
  while (host.ends_with('/')) host.pop_back();
  if (!host.starts_with("https://") || host.size() == std::string_view("https://").size()) {
    return publish_refusal(PublishError::HostNotHttps, FILE_NAME, key);
  }
  into = std::move(host);
  return {};
}

}  // namespace

std::filesystem::path hosts_file() { return kestro::sys::settings_folder() / FILE_NAME; }

std::expected<PublishEndpoints, std::string> endpoints_with_hosts(PublishEndpoints base,
                                                                  const std::filesystem::path& path) {
  auto text = kestro::sys::read_file(path);
  if (!text) {
    // Only a missing file means no overrides; any other read failure stops the publish with the
    // system's text.
    if (text.error() == std::errc::no_such_file_or_directory) return base;
    return std::unexpected(kestro::sys::error_text(text.error()));
  }
  auto hosts = kestro::json::from_str<PublishHosts>(*text);
  if (!hosts) return publish_refusal(PublishError::HostsFileDamaged, FILE_NAME, hosts.error().to_string());
  const std::pair<const std::optional<std::string>*, std::pair<std::string_view, std::string*>> table[] = {
      {&hosts->googleToken, {"googleToken", &base.google_token}},
      {&hosts->youtubeUpload, {"youtubeUpload", &base.youtube_upload}},
      {&hosts->youtubeLink, {"youtubeLink", &base.youtube_link}},
      {&hosts->xUpload, {"xUpload", &base.x_upload}},
      {&hosts->xPost, {"xPost", &base.x_post}},
      {&hosts->xLink, {"xLink", &base.x_link}},
  };
  for (const auto& [given, target] : table) {
    if (auto taken = take_host(*given, target.first, *target.second); !taken) return std::unexpected(taken.error());
  }
  if (hosts->caFile) {
    const std::filesystem::path ca{*hosts->caFile};
    std::error_code ec;
    // The error_code form keeps the filesystem check from throwing; a failed check counts as not a
    // file, and a relative path is refused before the disk is asked.
    if (!ca.is_absolute() || !std::filesystem::is_regular_file(ca, ec)) {
      return publish_refusal(PublishError::CaFileNotAbsolute, FILE_NAME);
    }
    base.ca_file = ca;
  }
  return base;
}

std::expected<PublishEndpoints, std::string> configured_endpoints() {
  return endpoints_with_hosts(PublishEndpoints{}, hosts_file());
}

}  // namespace kestrova::publish
