#include "asset_scope.hpp"

#include <fcntl.h>

#include <system_error>
#include <utility>

#include "kestro/net/url.hpp"
#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::window {
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing separator gives an empty last component: it adds nothing to compare.
    if (o->empty() && std::next(o) == outer.end()) break;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

void AssetScope::allow_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  folders_.push_back(folder);
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& path) const {
  std::error_code ec;
  if (!path.is_absolute()) return std::nullopt;
  const std::filesystem::path file = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec) || ec) return std::nullopt;
  for (const auto& folder : folders_) {
    const std::filesystem::path root = std::filesystem::canonical(folder, ec);
    if (ec) continue;  // a folder that is not there holds nothing
    if (path_within(file, root)) return file;
  }
  return std::nullopt;
}

std::optional<kestro::sys::UniqueFd> open_resolved(const std::filesystem::path& file) {
  auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Refuse);
  if (!opened) return std::nullopt;
  // A regular file's reads never wait; the stream that WebKit reads expects a blocking descriptor all the
  // same.
  const int flags = ::fcntl(opened->get(), F_GETFL);
  if (flags < 0 || ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return std::nullopt;
  return std::move(*opened);
}

std::optional<std::filesystem::path> asset_path_from_uri_path(std::string_view uri_path) {
  // A stray "%" or a NUL byte names no file.
  auto exact = kestro::net::percent_decode_exact(uri_path);
  if (!exact || exact->find('\0') != std::string::npos) return std::nullopt;
  std::string decoded = std::move(*exact);
  const auto start = decoded.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  // Exactly one leading slash.
  if (start == 0) {
    decoded.insert(decoded.begin(), '/');
  } else {
    decoded.erase(0, start - 1);
  }
  return std::filesystem::path(std::move(decoded));
}

void allow_default_folders(AssetScope& scope, const DefaultFolders& folders) {
  scope.allow_folder(folders.home);
  if (!folders.home.empty()) scope.allow_folder(kestro::sys::settings_folder(folders.home));
  scope.allow_folder(folders.video);
  scope.allow_folder(folders.document);
  scope.allow_folder(folders.download);
  scope.allow_folder(folders.desktop);
  scope.allow_folder(folders.app_data);
}

}  // namespace kestrova::window
