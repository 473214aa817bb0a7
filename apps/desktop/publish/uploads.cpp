/*
 * Uploads an exported video to X or YouTube over HTTPS and returns the sentence shown to the user,
 * or an error sentence. upload_x checks the file size; x_media sends INIT, reads the file in
 * X_SEGMENT_BYTES chunks sent as signed multipart APPENDs, and sends FINALIZE; wait_until_ready
 * polls STATUS while processing is reported; and a JSON post attaches the media id. upload_youtube
 * refreshes an access token, starts a resumable upload whose Location must be https, then PUTs the
 * file from an open descriptor. Each request is built by request_to, and an answer outside 2xx
 * becomes the HttpStatus sentence with at most 300 characters of body.
 */
#include "publish/uploads.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "kestro/json/json.hpp"
#include "kestro/sys/fd.hpp"
#include "kestro/sys/file.hpp"
#include "publish/endpoints.hpp"
#include "publish/publish_errors.hpp"

namespace kestrova::publish {
namespace {

using namespace std::chrono_literals;
namespace net = kestro::net;
namespace json = kestro::json;


// Trims the surrounding whitespace before cutting to chars characters, so a padded JSON body is
// quoted without its padding.
std::string cut_trimmed(std::string_view body, std::size_t chars) {
  return std::string(json::take_chars(json::trim(body), chars));
}

// A request to one of the services: no redirect followed, the test CA when one is set.
net::Request request_to(const PublishEndpoints& ends, net::Method method, std::string url) {
  net::Request r;
  r.method = method;
  r.url = std::move(url);
  r.max_redirects = 0;
  r.ca_file = ends.ca_file;
  return r;
}

// An upload: no overall limit, a connect limit and a stall limit instead.
void as_upload(net::Request& r) {
  r.timeout = 0ms;
  r.connect_timeout = 15s;
  r.stall = net::StallLimit{};
}

// One request, its 2xx body or the error sentence.
std::expected<std::string, std::string> exchange(net::HttpClient& client, const net::Request& r) {
  // A failure reported by the client goes through http_error. A received answer goes through
  // response_text, which also turns any status outside 2xx into an error.
  auto answer = client.send(r);
  if (!answer) return std::unexpected(http_error(answer.error()));
  return response_text(*answer);
}

// Follows the object keys in order and returns null as soon as one is missing; an empty path
// returns v itself.
const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (std::string_view key : path) {
    cur = cur->find(key);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

// Only a string at the end of the path counts; a number or an object there gives nullopt.
std::optional<std::string> string_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* found = at(v, path);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string(*found->as_str());
}

// stat follows links, and its failure becomes the system error sentence, for example the one for a
// missing file.
std::expected<std::uint64_t, std::string> size_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(kestro::sys::errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Each call uses a fresh nonce and the current timestamp, so every request is signed separately.
std::string header_for(const XCredentials& c, std::string_view method, std::string_view url, const Params& params) {
  return oauth1_header(method, url, params, c, nonce(), timestamp());
}

// INIT, the APPEND loop and FINALIZE: the media id and FINALIZE's answer.
std::expected<std::pair<std::string, std::string>, std::string> x_media(const PublishEndpoints& ends,
                                                                        net::HttpClient& client,
                                                                        const XCredentials& c,
                                                                        const std::filesystem::path& file,
                                                                        std::uint64_t size) {
  // Every upload command goes to the same URL, and the command field chooses INIT, APPEND or
  // FINALIZE.
  const std::string url = ends.x_upload + "/1.1/media/upload.json";
  const Params init = {{"command", "INIT"},
                       {"total_bytes", std::to_string(size)},
                       {"media_type", "video/mp4"},
                       {"media_category", "tweet_video"}};
  net::Request r = request_to(ends, net::Method::Post, url);
  // INIT's parameters are included in the signature because the body is form-encoded.
  r.headers = {{"Authorization", header_for(c, "POST", url, init)},
               {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = form_body(init);
  auto init_answer = exchange(client, r);
  if (!init_answer) return std::unexpected(std::move(init_answer.error()));
  std::string media_id;
  // Prefers media_id_string and falls back to a numeric media_id. An answer that is not JSON, or
  // has neither field, leaves the id empty.
  if (auto parsed = json::parse(*init_answer)) {
    if (auto id = string_at(*parsed, {"media_id_string"})) {
      media_id = std::move(*id);
    } else if (const json::Value* n = parsed->find("media_id"); n != nullptr && n->is_u64()) {
      media_id = std::to_string(*n->as_u64());
    }
  }
  if (media_id.empty()) return publish_refusal(PublishError::XNoMediaId);

  // The file is opened only after INIT succeeds, so a failed INIT never touches it.
  auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Follow);
  if (!opened) return std::unexpected(kestro::sys::error_text(opened.error()));
  const kestro::sys::UniqueFd in = std::move(*opened);
  std::vector<char> buffer(X_SEGMENT_BYTES);  // the one buffer, reused for every segment
  net::Request append = request_to(ends, net::Method::Post, url);
  as_upload(append);
  // The space is reserved once because the same string is cleared and refilled for every segment.
  append.body.reserve(X_SEGMENT_BYTES + 512);
  std::uint64_t index = 0;
  while (true) {
    std::size_t got = 0;
    // Fills the whole buffer unless the file ends, since read may return fewer bytes. EINTR is
    // retried and any other read error ends the upload.
    while (got < buffer.size()) {
      const ssize_t n = ::read(in.get(), buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(kestro::sys::errno_text(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file whose size is a multiple of the segment size ends here. For example, with exactly SEG
    // bytes there is one APPEND, then a read of 0.
    if (got == 0) break;
    std::string& body = append.body;
    body.clear();
    const std::pair<std::string_view, std::string> fields[] = {
        {"command", "APPEND"}, {"media_id", media_id}, {"segment_index", std::to_string(index)}};
    for (const auto& [name, value] : fields) {
      body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", X_BOUNDARY, name,
                          value);
    }
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"media\"; filename=\"chunk.mp4\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        X_BOUNDARY);
    body.append(buffer.data(), got);
    body += fmt::format("\r\n--{}--\r\n", X_BOUNDARY);
    // The multipart body is not form-encoded, so only the OAuth protocol parameters are signed,
    // which is why the params are empty.
    append.headers = {{"Authorization", header_for(c, "POST", url, {})},
                      {"Content-Type", fmt::format("multipart/form-data; boundary={}", X_BOUNDARY)},
                      {"Content-Length", std::to_string(body.size())}};
    auto sent = client.send(append);
    // APPEND uses send, not exchange, so its answer body is never read; only an error from send
    // stops the loop.
    if (!sent) return std::unexpected(http_error(sent.error()));
    ++index;
    if (got < buffer.size()) break;  // the file ended inside this segment
  }
  // This is reached only if the file was empty when read even though stat had found bytes in it.
  if (index == 0) return publish_refusal(PublishError::ExportEmpty);

  const Params finalize = {{"command", "FINALIZE"}, {"media_id", media_id}};
  net::Request fin = request_to(ends, net::Method::Post, url);
  fin.headers = {{"Authorization", header_for(c, "POST", url, finalize)},
                 {"Content-Type", "application/x-www-form-urlencoded"}};
  fin.body = form_body(finalize);
  auto fin_answer = exchange(client, fin);
  if (!fin_answer) return std::unexpected(std::move(fin_answer.error()));
  // Returns the id and FINALIZE's raw text, which wait_until_ready reads processing_info from.
  return std::pair{std::move(media_id), std::move(*fin_answer)};
}

std::expected<void, std::string> wait_until_ready(const PublishEndpoints& ends, net::HttpClient& client,
                                                  const XCredentials& c, const std::string& media_id,
                                                  std::string_view finalize_answer) {
  // If FINALIZE's answer has no processing state, or the state is already succeeded, the media can
  // be posted at once.
  const auto first = processing_state(finalize_answer);
  if (!first || *first == "succeeded") return {};
  // Uses the wall clock; if the clock steps back, the negative elapsed time is treated as over the
  // limit.
  const auto start = std::chrono::system_clock::now();
  const std::string url = ends.x_upload + "/1.1/media/upload.json";
  const Params status = {{"command", "STATUS"}, {"media_id", media_id}};
  while (true) {
    const auto elapsed = std::chrono::system_clock::now() - start;
    // With a 20 ms pause and a 300 ms limit, a state that stays pending gets at most about 15
    // polls before this refusal.
    if (elapsed < 0s || elapsed > ends.status_limit) {
      return publish_refusal(PublishError::XStillProcessing, media_id);
    }
    // The parameters go in the query string, while the signature uses the bare URL plus the same
    // parameters, as OAuth 1.0a does for query parameters.
    net::Request r = request_to(ends, net::Method::Get, url + "?" + form_body(status));
    r.headers = {{"Authorization", header_for(c, "GET", url, status)}};
    auto answer = exchange(client, r);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto state = processing_state(*answer);
    // A STATUS answer with no state is treated as done, the same as succeeded.
    if (!state || *state == "succeeded") return {};
    if (*state == "failed") {
      auto parsed = json::parse(*answer);
      std::optional<std::string> message;
      if (parsed) message = string_at(*parsed, {"processing_info", "error", "message"});
      // Uses the service's own error message when the failed answer has one, and the generic
      // rejection sentence otherwise.
      return std::unexpected(message ? *message : publish_error(PublishError::XRejectedVideo));
    }
    // Any other state, such as pending or in_progress, waits and then polls again.
    std::this_thread::sleep_for(ends.status_pause);
  }
}

}  // namespace

std::expected<std::string, std::string> response_text(const net::Response& answer) {
  // A body that is not valid UTF-8 is replaced by an empty string, so raw bytes never reach the
  // error sentence.
  const std::string body = json::is_valid_utf8(answer.body) ? answer.body : std::string();
  // Only 200 to 299 count as success; any other status quotes at most 300 trimmed characters of
  // the body.
  if (answer.status >= 200 && answer.status <= 299) return body;
  return publish_refusal(PublishError::HttpStatus, std::to_string(answer.status), cut_trimmed(body, 300));
}

std::string http_error(const net::NetError& error) {
  // An error that carries an HTTP status of 400 or more gets the same status sentence as
  // response_text; any other failure uses the error's own text.
  if (error.status >= 400) {
    const std::string body = json::is_valid_utf8(error.body) ? error.body : std::string();
    return publish_error(PublishError::HttpStatus, std::to_string(error.status), cut_trimmed(body, 300));
  }
  return error.to_string();
}

// Returns nullopt when the text is not JSON, or when processing_info.state is missing or is not a
// string.
std::optional<std::string> processing_state(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed) return std::nullopt;
  return string_at(*parsed, {"processing_info", "state"});
}

std::expected<std::string, std::string> upload_x(const PublishEndpoints& ends, const XCredentials& c,
                                                 const std::filesystem::path& file, std::string_view text) {
  auto size = size_of(file);
  if (!size) return std::unexpected(std::move(size.error()));
  // An empty export is refused before any request is sent.
  if (*size == 0) return publish_refusal(PublishError::ExportEmpty);
  net::HttpClient client;
  auto media = x_media(ends, client, c, file, *size);
  if (!media) return std::unexpected(std::move(media.error()));
  if (auto ready = wait_until_ready(ends, client, c, media->first, media->second); !ready) {
    return std::unexpected(std::move(ready.error()));
  }

  const std::string url = ends.x_post + "/2/tweets";
  json::Value ids = json::Value::array({json::Value(media->first)});
  const json::Value post = json::Value::object(
      {{"media", json::Value::object({{"media_ids", std::move(ids)}})}, {"text", json::take_chars(text, 250)}});
  net::Request r = request_to(ends, net::Method::Post, url);
  // The JSON body is not form-encoded, so the signature covers only the OAuth parameters.
  r.headers = {{"Authorization", header_for(c, "POST", url, {})}, {"Content-Type", "application/json"}};
  r.body = json::to_string(post);
  auto answer = exchange(client, r);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto parsed = json::parse(*answer);
  // A 2xx answer that is not JSON fails with the parser's error text.
  if (!parsed) return std::unexpected(parsed.error().to_string());
  auto id = string_at(*parsed, {"data", "id"});
  if (!id) return publish_refusal(PublishError::XNoPostId);
  return fmt::format("Posted on X. The post is public. {}/i/web/status/{}", ends.x_link, *id);
}

std::expected<std::string, std::string> upload_youtube(const PublishEndpoints& ends, std::string_view client_id,
                                                       std::string_view client_secret, std::string_view refresh_token,
                                                       const std::filesystem::path& file, std::string_view title) {
  net::HttpClient client;
  // The token refresh comes first, before the file is checked, so a missing file still costs one
  // token request.
  net::Request token = request_to(ends, net::Method::Post, ends.google_token + "/token");
  token.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // form_body percent-encodes the values, so the secret "c&s" is sent as c%26s.
  token.body = form_body({{"client_id", std::string(client_id)},
                          {"client_secret", std::string(client_secret)},
                          {"refresh_token", std::string(refresh_token)},
                          {"grant_type", "refresh_token"}});
  auto token_answer = exchange(client, token);
  if (!token_answer) return std::unexpected(std::move(token_answer.error()));
  auto token_json = json::parse(*token_answer);
  if (!token_json) return std::unexpected(token_json.error().to_string());
  auto access = string_at(*token_json, {"access_token"});
  // A token answer without an access_token string, such as one holding only token_type, stops
  // here.
  if (!access) return publish_refusal(PublishError::YouTubeNoAccessToken);
  const std::string bearer = "Bearer " + *access;

  // The size is checked only once a token is in hand, and zero bytes are refused before the upload
  // session starts.
  auto size = size_of(file);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size == 0) return publish_refusal(PublishError::ExportEmpty);

  const json::Value resource = json::Value::object(
      {{"snippet", json::Value::object({{"description", "Uploaded from Kestrova"}, {"title", json::take_chars(title, 100)}})},
       {"status", json::Value::object({{"privacyStatus", "private"}})}});
  net::Request start = request_to(
      ends, net::Method::Post, ends.youtube_upload + "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
  start.headers = {{"Authorization", bearer},
                   {"Content-Type", "application/json; charset=UTF-8"},
                   {"X-Upload-Content-Length", std::to_string(*size)},
                   {"X-Upload-Content-Type", "video/mp4"}};
  start.body = json::to_string(resource);
  // This uses send, not exchange, because only the Location header of the answer is needed.
  auto started = client.send(start);
  if (!started) return std::unexpected(http_error(started.error()));
  const auto location = started->header("Location");
  // A missing Location, or one that is not https, stops the upload before the file is opened.
  if (!location || !location->starts_with("https://")) {
    return publish_refusal(PublishError::YouTubeNoUploadUrl);
  }

  auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Follow);
  if (!opened) return std::unexpected(kestro::sys::error_text(opened.error()));
  const kestro::sys::UniqueFd in = std::move(*opened);
  net::Request put = request_to(ends, net::Method::Put, *location);
  as_upload(put);
  put.headers = {{"Authorization", bearer},
                 {"Content-Type", "video/mp4"},
                 {"Content-Length", std::to_string(*size)},
                 {"Content-Range", fmt::format("bytes 0-{}/{}", *size - 1, *size)}};
  // The body comes from the open descriptor rather than from a string, and in stays open until the
  // exchange below returns.
  put.body_file = net::FileBody{in.get(), *size};
  auto put_answer = exchange(client, put);
  if (!put_answer) return std::unexpected(std::move(put_answer.error()));
  auto parsed = json::parse(*put_answer);
  std::optional<std::string> id;
  if (parsed) id = string_at(*parsed, {"id"});
  // A 2xx answer that is not JSON, or has no string id, is quoted back, trimmed and cut to 300
  // characters.
  if (!id) {
    return publish_refusal(PublishError::YouTubeNoVideoId, cut_trimmed(*put_answer, 300));
  }
  return fmt::format("Uploaded to YouTube as a private video. {}/{}", ends.youtube_link, *id);
}

}  // namespace kestrova::publish
