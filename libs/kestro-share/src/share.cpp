/*
 * Implements the share client. Each small call is a JSON POST built by json_post and sent through
 * answer_text, which folds a missing answer, a status outside 200-299 or the body into one result;
 * answer_record or post_json then parses that body. upload_and_share chains the steps so that each
 * uses fields returned by the one before: the reservation supplies the PUT address, the video
 * address and the abort key, and the video record supplies the id the share and its clean-up need.
 * A failure after the reservation triggers a clean-up request whose own outcome is ignored.
 */
#include "kestro/share/share.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kestro/json/record.hpp"
#include "kestro/json/text.hpp"
#include "kestro/sys/fd.hpp"
#include "kestro/sys/file.hpp"

namespace kestro::share {
namespace {

using namespace std::chrono_literals;
namespace json = kestro::json;
namespace net = kestro::net;

// The cookie name is chosen by the base's scheme in session_cookie_header.
constexpr std::string_view SECURE_COOKIE = "__Secure-better-auth.session_token";
constexpr std::string_view PLAIN_COOKIE = "better-auth.session_token";
// Overall limit for the JSON calls and the clean-up DELETE; the PUT uses CONNECT_LIMIT and a stall
// limit instead.
constexpr auto SMALL_REQUEST_LIMIT = 30s;
constexpr auto CONNECT_LIMIT = 15s;

// Each record lists the keys one answer must carry; required() makes a missing key a reader error,
// which answer_record reports as Json.
struct TokenBody {
  std::string token;
  static constexpr std::string_view json_name = "TokenBody";
  static constexpr auto json_fields() {
    using namespace json::fields;
    return std::tuple{required("token", &TokenBody::token)};
  }
};

// The reservation: the address to PUT the bytes to, the address later given to the video record,
// and the key an abort needs.
struct UploadBody {
  std::string presignedUrl;
  std::string videoUrl;
  std::string key;
  static constexpr std::string_view json_name = "UploadBody";
  static constexpr auto json_fields() {
    using namespace json::fields;
    return std::tuple{required("presignedUrl", &UploadBody::presignedUrl),
                      required("videoUrl", &UploadBody::videoUrl), required("key", &UploadBody::key)};
  }
};

struct VideoBody {
  std::string id;
  static constexpr std::string_view json_name = "VideoBody";
  static constexpr auto json_fields() {
    using namespace json::fields;
    return std::tuple{required("id", &VideoBody::id)};
  }
};

struct ShareBody {
  std::string shareLink;
  static constexpr std::string_view json_name = "ShareBody";
  static constexpr auto json_fields() {
    using namespace json::fields;
    return std::tuple{required("shareLink", &ShareBody::shareLink)};
  }
};

// Takes status last, unlike the struct's field order, so it can default to 0 for every kind but
// Http.
ShareError error_of(ShareError::Kind kind, std::string text, std::uint16_t status = 0) {
  return ShareError{kind, status, std::move(text)};
}

// Turns an errno value into an Io error carrying its description.
ShareError io_error(int err) {
  return error_of(ShareError::Kind::Io, kestro::sys::errno_text(err));
}

// The shared settings for every small POST; an empty cookie leaves the Cookie header out, which
// exchange relies on.
net::Request json_post(std::string_view url, std::string_view cookie, const json::Value& body) {
  net::Request request;
  request.method = net::Method::Post;
  request.url = std::string(url);
  request.headers.emplace_back("Content-Type", "application/json");
  if (!cookie.empty()) request.headers.emplace_back("Cookie", std::string(cookie));
  request.body = json::to_string(body);
  request.timeout = SMALL_REQUEST_LIMIT;
  request.max_redirects = 0;  // a redirect is an answer outside 2xx like any other
  request.fail_on_status = false;
  request.allow_http = true;  // a service on this machine speaks plain http
  return request;
}

// The answer rule: no answer, a status outside 2xx, or the body text.
std::expected<std::string, ShareError> answer_text(const net::Request& request) {
  net::HttpClient client;
  auto answer = client.send(request);
  if (!answer) return std::unexpected(error_of(ShareError::Kind::Transport, answer.error().to_string()));
  // A body that is not valid UTF-8 becomes an empty text in the Http error, through read_body.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        error_of(ShareError::Kind::Http, read_body(*answer), static_cast<std::uint16_t>(answer->status)));
  }
  return read_body(*answer);
}

template <class T>
std::expected<T, ShareError> answer_record(const net::Request& request) {
  auto text = answer_text(request);
  if (!text) return std::unexpected(std::move(text.error()));
  // A 2xx answer whose body lacks a required key or has a wrong type becomes a Json error carrying
  // the reader's message.
  auto record = json::from_str<T>(*text);
  if (!record) return std::unexpected(error_of(ShareError::Kind::Json, record.error().to_string()));
  return std::move(*record);
}

// An object written with its keys in ascending byte order (the callers list them so).
json::Value sorted_object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  return json::Value::object(members);
}

}  // namespace

std::string ShareError::display() const {
  // The last return covers a kind value outside the four enumerators.
  switch (kind) {
    case Kind::Http:
      return fmt::format("http {}: {}", status, text);
    case Kind::Transport:
      return "transport: " + text;
    case Kind::Json:
      return "json: " + text;
    case Kind::Io:
      return "io: " + text;
  }
  return text;
}

std::string trim_slash(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::expected<std::string, ShareError> video_content_type(const std::filesystem::path& file) {
  // The extension keeps its dot, so ".MP4" is lowered to "mp4" after dropping the dot; a lone "."
  // or no extension fails the size test and reaches the error.
  const std::string ext = file.extension().native();
  if (ext.size() > 1 && json::is_valid_utf8(ext)) {
    const std::string lower = json::ascii_lower(std::string_view(ext).substr(1));
    if (lower == "mp4") return std::string("video/mp4");
    if (lower == "mov") return std::string("video/quicktime");
    if (lower == "webm") return std::string("video/webm");
    if (lower == "mkv") return std::string("video/x-matroska");
  }
  return std::unexpected(error_of(ShareError::Kind::Transport, "share only accepts mp4, mov, webm, or mkv"));
}

std::string session_cookie_header(std::string_view base, std::string_view session_token) {
  const std::string lower = json::ascii_lower(json::trim(base));
  const bool secure = lower.size() >= 8 && lower.starts_with("https://");
  return fmt::format("{}={}", secure ? SECURE_COOKIE : PLAIN_COOKIE, session_token);
}

std::string read_body(const net::Response& answer) {
  // A body that is not UTF-8 yields empty text, so post_json then reports a Json error rather than
  // parsing those bytes.
  return json::is_valid_utf8(answer.body) ? answer.body : std::string();
}

std::expected<json::Value, ShareError> post_json(std::string_view url, std::string_view cookie,
                                                 const json::Value& body) {
  auto text = answer_text(json_post(url, cookie, body));
  if (!text) return std::unexpected(std::move(text.error()));
  // Unlike answer_record, any JSON value is accepted here and no key is required.
  auto value = json::parse(*text);
  if (!value) return std::unexpected(error_of(ShareError::Kind::Json, value.error().to_string()));
  return std::move(*value);
}

std::expected<std::string, ShareError> ShareClient::exchange(std::string_view desktop_token) const {
  // Sent without a cookie: the desktop token in the body is what the service exchanges.
  auto body = answer_record<TokenBody>(json_post(base_ + "/api/auth/desktop-exchange", "",
                                                 sorted_object({{"token", desktop_token}})));
  if (!body) return std::unexpected(std::move(body.error()));
  return std::move(body->token);
}

std::expected<std::string, ShareError> ShareClient::upload_and_share(std::string_view session_token,
                                                                     const std::filesystem::path& file,
                                                                     std::string_view title,
                                                                     std::string_view email) const {
  // The extension is checked first, so an unsupported name fails without opening the file or
  // sending anything.
  auto content_type = video_content_type(file);
  if (!content_type) return std::unexpected(std::move(content_type.error()));
  const std::string cookie = session_cookie_header(base_, session_token);

  // The size, from the file opened as the upload will open it: what is no regular file (a named pipe under a
  // video's name) is refused here, before anything is sent.
  struct stat st {};
  {
    // The descriptor lives only inside this block and is closed before the reservation is sent.
    auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Follow);
    if (!opened) return std::unexpected(io_error(opened.error().value()));
    if (::fstat(opened->get(), &st) != 0) return std::unexpected(io_error(errno));
  }
  std::string name = file.filename().native();
  // An empty or non-UTF-8 file name is sent as "video.mp4" whatever the real extension; the
  // content type still comes from the extension.
  if (name.empty() || !json::is_valid_utf8(name)) name = "video.mp4";

  // The size reserved comes from this first fstat; if the file changes before the PUT, the PUT
  // declares its new size instead.
  auto reserved = answer_record<UploadBody>(
      json_post(base_ + "/api/upload", cookie,
                sorted_object({{"contentType", *content_type},
                               {"filename", name},
                               {"size", static_cast<std::uint64_t>(st.st_size)}})));
  if (!reserved) return std::unexpected(std::move(reserved.error()));

  // Captures the reservation by reference, so it is only called after the reservation succeeded;
  // its result is discarded so the error being returned stays the one that caused the abort.
  const auto abort_upload = [&] {
    (void)post_json(base_ + "/api/upload/abort", cookie, sorted_object({{"key", reserved->key}}));
  };

  // The PUT: the size read again, the file streamed from the open descriptor, no cookie.
  auto put = [&]() -> std::expected<void, ShareError> {
    // Opened again so that the declared length and the streamed bytes come from the same
    // descriptor.
    auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Follow);
    if (!opened) return std::unexpected(io_error(opened.error().value()));
    const kestro::sys::UniqueFd fd = std::move(*opened);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return std::unexpected(io_error(errno));
    const auto size = static_cast<std::uint64_t>(now.st_size);
    net::Request request;
    request.method = net::Method::Put;
    request.url = reserved->presignedUrl;
    // No Cookie header: the session token is not sent to the upload address.
    request.headers = {{"Content-Type", *content_type}, {"Content-Length", std::to_string(size)}};
    // fd owns the descriptor and outlives send, so the body can be read from it while the request
    // is in flight.
    request.body_file = net::FileBody{fd.get(), size};
    // No overall limit here, so a long upload is not cut; CONNECT_LIMIT and the stall limit catch
    // a dead peer.
    request.timeout = 0ms;
    request.connect_timeout = CONNECT_LIMIT;
    request.stall = net::StallLimit{};
    request.max_redirects = 0;
    request.fail_on_status = false;
    request.allow_http = true;
    net::HttpClient client;
    auto answer = client.send(request);
    if (!answer) return std::unexpected(error_of(ShareError::Kind::Transport, answer.error().to_string()));
    if (answer->status < 200 || answer->status > 299) {
      return std::unexpected(
          error_of(ShareError::Kind::Http, read_body(*answer), static_cast<std::uint16_t>(answer->status)));
    }
    return {};
  };
  // On any PUT failure the reservation is aborted, then the PUT's own error is returned.
  if (auto sent = put(); !sent) {
    abort_upload();
    return std::unexpected(std::move(sent.error()));
  }

  auto video = answer_record<VideoBody>(
      json_post(base_ + "/api/videos", cookie,
                sorted_object({{"duration", std::uint64_t{0}}, {"title", title}, {"url", reserved->videoUrl}})));
  if (!video) {
    abort_upload();
    return std::unexpected(std::move(video.error()));
  }

  auto shared = answer_record<ShareBody>(
      json_post(base_ + "/api/share", cookie, sorted_object({{"email", email}, {"videoId", video->id}})));
  if (!shared) {
    // The clean-up DELETE has no body, so it is built here instead of through json_post; its
    // answer is ignored and the share's error is returned.
    net::Request remove;
    remove.method = net::Method::Delete;
    remove.url = fmt::format("{}/api/videos/{}", base_, video->id);
    remove.headers = {{"Cookie", cookie}};
    remove.timeout = SMALL_REQUEST_LIMIT;
    remove.max_redirects = 0;
    remove.fail_on_status = false;
    remove.allow_http = true;
    net::HttpClient client;
    (void)client.send(remove);
    return std::unexpected(std::move(shared.error()));
  }
  return std::move(shared->shareLink);
}

}  // namespace kestro::share
