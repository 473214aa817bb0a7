#pragma once
// Publishing one exported video: to X through its chunked media upload (INIT, APPEND of 4 MiB segments,
// FINALIZE, STATUS until processed) and a public post, or to YouTube as a private video (token refresh,
// resumable start, one PUT of the whole file). Each answers the sentence the user reads or an error sentence.
//
// Memory stays flat in the file's size: X's segments go through one 4 MiB buffer allocated once, YouTube's
// PUT streams the file. Uploads have a connect limit and a stall limit, never an overall one; the small
// requests keep an overall limit. No request follows a redirect. No credential, token or Authorization value
// reaches a log line or a sentence.
//
// Threads: the caller's, blocked for the whole upload (X's processing wait included).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/net/http.hpp"
#include "publish/endpoints.hpp"
#include "publish/oauth.hpp"

namespace kestrova::publish {

inline constexpr std::size_t X_SEGMENT_BYTES = 4 * 1024 * 1024;
inline constexpr std::string_view X_BOUNDARY = "kestrova-x-upload";

// The answer's body for a 2xx status, else "HTTP {status}: {first 300 characters of the trimmed body}".
std::expected<std::string, std::string> response_text(const kestro::net::Response& answer);
// "HTTP {status}: {…}" for a status failure, else the client's own description.
std::string http_error(const kestro::net::NetError& error);

// The string at /processing_info/state, if any.
std::optional<std::string> processing_state(std::string_view answer);

// "Posted on X. The post is public. {link}".
std::expected<std::string, std::string> upload_x(const PublishEndpoints& ends, const XCredentials& credentials,
                                                 const std::filesystem::path& file, std::string_view text);

// "Uploaded to YouTube as a private video. {link}".
std::expected<std::string, std::string> upload_youtube(const PublishEndpoints& ends, std::string_view client_id,
                                                       std::string_view client_secret, std::string_view refresh_token,
                                                       const std::filesystem::path& file, std::string_view title);

}  // namespace kestrova::publish
