#pragma once
// Sharing a take through the product web service by e-mail, with the session that the desktop sign-in left
// in share-session.json (system/desktop_login.hpp): a share with the same base and desktop token reuses the
// saved session; otherwise the desktop token is exchanged first and the new session saved.
//
// Every failure is one sentence: a fixed one of this file or the display text of the client's ShareError
// ("http 403: …"). A saved session that the service refuses with 401 reads "The saved login expired. Sign in
// again before sharing." and stays in the file until a new sign-in replaces it.
//
// Threads: the command thread; a share blocks it through every request of the exchange and the upload.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_fwd.hpp"

namespace kestrova::sharing {

// The address every share refuses (ASCII case ignored): the one the page shows as an example.
inline constexpr std::string_view PLACEHOLDER_EMAIL = "you@example.com";
inline constexpr std::string_view SHARE_TITLE = "Kestrova";

// The trimmed address, or "Enter an email address. Kestrova will not send the share to a placeholder." for a
// blank one, the placeholder, or one without "@" or beginning or ending with it.
std::expected<std::string, std::string> require_share_email(std::string_view email);

// Shares one file: the link, or the sentence.
std::expected<std::string, std::string> share_file(const std::filesystem::path& take, std::string_view base,
                                                   std::string_view desktop_token, std::string_view email);

// Shares the newest take of the library listing, once it passes the library check
// (library::check_library_take); "library is empty" when it lists none.
std::expected<std::string, std::string> share_latest(const std::filesystem::path& library, std::string_view base,
                                                     std::string_view desktop_token, std::string_view email);

// "share_last": base, desktop token (else the one saved for the base), e-mail, then the given take or the
// newest one of the session's library.
std::expected<std::string, std::string> share_last(AppSession& session, std::optional<std::string> base_url,
                                                   std::optional<std::string> token,
                                                   std::optional<std::string> email,
                                                   std::optional<std::string> path);

}  // namespace kestrova::sharing
