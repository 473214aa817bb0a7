/*
 * Shares a take by email through a share service. share_last checks the page's arguments and picks
 * either the named take or the library's newest; share_latest finds that newest take; and
 * share_file performs the session exchange and the upload. A desktop token is exchanged once for a
 * share session token, which is stored per base and desktop token and reused by later shares.
 */
#include "sharing/share_commands.hpp"

#include "app/storage.hpp"
#include "kestro/json/text.hpp"
#include "kestro/share/share.hpp"
#include "library/library_listing.hpp"
#include "library/take_files.hpp"
#include "session/session.hpp"
#include "sharing/sharing_errors.hpp"
#include "system/desktop_login.hpp"

namespace kestrova::sharing {

// Example: " a@b " is accepted as "a@b". "@b", "a@", "ab", and the placeholder address in any
// letter case are refused.
std::expected<std::string, std::string> require_share_email(std::string_view email) {
  const std::string_view trimmed = kestro::json::trim(email);
  if (trimmed.empty() || kestro::json::eq_ignore_ascii_case(trimmed, PLACEHOLDER_EMAIL) ||
      trimmed.find('@') == std::string_view::npos || trimmed.starts_with('@') || trimmed.ends_with('@')) {
    return sharing_refusal(SharingError::EmailRefused);
  }
  return std::string(trimmed);
}

std::expected<std::string, std::string> share_file(const std::filesystem::path& take, std::string_view base,
                                                   std::string_view desktop_token, std::string_view email) {
  auto accepted = require_share_email(email);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  const kestro::share::ShareClient client(kestro::share::trim_slash(base));
  // The cached session is looked up by the pair of base and desktop token.
  std::optional<std::string> session_token = system::cached_share_session(base, desktop_token);
  const bool saved = session_token.has_value();
  if (!saved) {
    // Only without a cached session is the token exchanged and stored; if storing fails, the share
    // stops before any upload.
    auto exchanged = client.exchange(desktop_token);
    if (!exchanged) return std::unexpected(exchanged.error().display());
    if (auto stored = system::store_share_session(base, desktop_token, *exchanged); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
    session_token = std::move(*exchanged);
  }
  auto link = client.upload_and_share(*session_token, take, SHARE_TITLE, *accepted);
  if (link) return std::move(*link);
  std::string text = link.error().display();
  // A 401 on a cached session is read as an expired login, while a 401 right after a fresh
  // exchange is reported as the service's own text.
  if (saved && text.find("http 401") != std::string::npos) {
    return sharing_refusal(SharingError::LoginExpired);
  }
  return std::unexpected(std::move(text));
}

std::expected<std::string, std::string> share_latest(const std::filesystem::path& library, std::string_view base,
                                                     std::string_view desktop_token, std::string_view email) {
  // The first entry is treated as the newest take.
  const auto entries = library::list_library(library);
  if (entries.empty()) return sharing_refusal(SharingError::LibraryEmpty);
  // A take record names its take by any path: the newest one passes the same library check as a path the
  // page names.
  const std::string& newest = entries.front().path;
  if (auto checked = library::check_library_take(newest); !checked) return std::unexpected(std::move(checked.error()));
  return share_file(newest, base, desktop_token, email);
}

// Checks run in order: path, base URL, desktop token (falling back to one cached for the base),
// then email. So a path outside the library is reported even when the base URL is missing.
std::expected<std::string, std::string> share_last(AppSession& session, std::optional<std::string> base_url,
                                                   std::optional<std::string> token,
                                                   std::optional<std::string> email,
                                                   std::optional<std::string> path) {
  const auto take = app::nonempty(std::move(path));
  if (take) {
    if (auto checked = library::check_library_take(*take); !checked) return std::unexpected(std::move(checked.error()));
  }
  const auto base = app::nonempty(std::move(base_url));
  if (!base) return sharing_refusal(SharingError::BaseUrlRequired);
  std::optional<std::string> desktop_token = app::nonempty(std::move(token));
  if (!desktop_token) {
    // The first member of the cached pair is the desktop token.
    if (auto saved = system::cached_share_for_base(*base)) desktop_token = std::move(saved->first);
  }
  if (!desktop_token) return sharing_refusal(SharingError::DesktopTokenRequired);
  const auto address = app::nonempty(std::move(email));
  if (!address) return sharing_refusal(SharingError::EmailRefused);
  auto accepted = require_share_email(*address);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  // Given a path, that take is shared; otherwise the newest take in this session's library is
  // shared.
  if (take) return share_file(*take, *base, *desktop_token, *accepted);
  return share_latest(library_of(session), *base, *desktop_token, *accepted);
}

}  // namespace kestrova::sharing
