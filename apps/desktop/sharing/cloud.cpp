/*
 * Builds and sends path-style S3 PUT uploads signed with Signature Version 4. cloud_gate reads the
 * storage settings as off, missing fields, or ready, and cloud_message turns that into the user's
 * sentence; sign_put_hash and upload_file both check the gate before doing anything else.
 * upload_file streams the file once to hash it, takes its size, derives an object key from the
 * current time and the file name, and signs with that hash as the payload hash. It then reopens
 * the file and streams it as the PUT body, so the signed hash and the declared Content-Length
 * describe the file as it was when it was hashed.
 */
#include "sharing/cloud.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "kestro/json/text.hpp"
#include "kestro/net/crypto.hpp"
#include "kestro/net/http.hpp"
#include "kestro/net/url.hpp"
#include "kestro/sys/clock.hpp"
#include "kestro/sys/fd.hpp"
#include "kestro/sys/file.hpp"
#include "sharing/sharing_errors.hpp"

namespace kestrova::sharing {
namespace {

using namespace std::chrono_literals;
namespace net = kestro::net;

// Lower-case and sorted, and used both in the canonical request and in the Authorization value; it
// must list exactly the header lines sign_put_hash writes into its header block, or the store
// computes a different signature.
constexpr std::string_view SIGNED_HEADERS = "host;x-amz-content-sha256;x-amz-date";

// A field holding only whitespace counts as unset, just like an empty one.
bool blank(std::string_view s) { return kestro::json::trim(s).empty(); }

// SHA-256 of the whole file in 64 KiB reads, as lower-case hex.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& file) {
  // Open failures come back as system error text rather than as a sharing refusal.
  auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Follow);
  if (!opened) return std::unexpected(kestro::sys::error_text(opened.error()));
  const kestro::sys::UniqueFd in = std::move(*opened);
  net::DigestStream digest(net::DigestStream::Kind::Sha256);
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, so EINTR never ends the hash early.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(kestro::sys::errno_text(errno));
    // A zero-byte read is end of file; an empty file yields the SHA-256 of no bytes.
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  // The raw digest from finish is converted to hex here, giving the 64 hex digits used as the
  // payload hash.
  return net::to_hex(digest.finish());
}

// Only the extension decides the type, compared exactly: "a.webm" gives video/webm, but "a.MOV" or
// a file with no extension falls through to video/mp4.
std::string content_type_for(const std::filesystem::path& file) {
  const std::string ext = file.extension().native();
  if (ext == ".webm") return "video/webm";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".mkv") return "video/x-matroska";
  return "video/mp4";
}

}  // namespace

// The return after the switch covers a state value outside the three enumerators.
std::string_view CloudGate::word() const {
  switch (state) {
    case State::Off:
      return "off";
    case State::Missing:
      return "missing";
    case State::Ready:
      return "ready";
  }
  return "off";
}

// With cloud disabled the default gate is returned: Off with an empty missing list, however the
// fields are filled. The region is not among the required fields.
CloudGate cloud_gate(const app::StorageSettings& settings) {
  if (!settings.cloud_enabled) return {};
  CloudGate gate;
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"KESTROVA_S3_ENDPOINT", &settings.endpoint},
      {"KESTROVA_S3_BUCKET", &settings.bucket},
      {"KESTROVA_S3_ACCESS_KEY_ID", &settings.access_key_id},
      {"KESTROVA_S3_SECRET_ACCESS_KEY", &settings.secret_access_key}};
  for (const auto& [name, value] : fields) {
    if (blank(*value)) gate.missing.emplace_back(name);
  }
  // Example: bucket and secret blank gives missing {"KESTROVA_S3_BUCKET",
  // "KESTROVA_S3_SECRET_ACCESS_KEY"} in that order, and state Missing.
  gate.state = gate.missing.empty() ? CloudGate::State::Ready : CloudGate::State::Missing;
  return gate;
}

std::string cloud_message(const CloudGate& gate) {
  switch (gate.state) {
    case CloudGate::State::Off:
      return "Cloud storage is off. Recordings stay in the local folder.";
    case CloudGate::State::Missing:
      // With the two names above this reads "Cloud storage needs KESTROVA_S3_BUCKET,
      // KESTROVA_S3_SECRET_ACCESS_KEY. Nothing was uploaded."
      return fmt::format("Cloud storage needs {}. Nothing was uploaded.", fmt::join(gate.missing, ", "));
    case CloudGate::State::Ready:
      return "Cloud storage is ready.";
  }
  return {};
}

std::string encode_key(std::string_view text) {
  // Keeping "/" unencoded leaves the key's segments as path separators in the request URI.
  return kestro::net::percent_encode(text, "/");
}

// Only the final name is kept, so directories never reach the key. Example: "/srv/takes/take
// one.mp4" at unix_ms 42 gives "videos/42-take one.mp4"; the space is encoded later by encode_key.
std::expected<std::string, std::string> object_key_for(const std::filesystem::path& file,
                                                       std::uint64_t unix_ms) {
  const std::string name = file.filename().native();
  // ".." anywhere in the name is refused, so "a..b.mp4" is refused too, not only a parent
  // reference.
  if (name.empty() || !kestro::json::is_valid_utf8(name) || name.find("..") != std::string::npos) {
    return sharing_refusal(SharingError::FileHasNoName);
  }
  return fmt::format("videos/{}-{}", unix_ms, name);
}

std::expected<std::string, std::string> object_key_for(const std::filesystem::path& file) {
  // Stamps the key with the current clock as unix_millis_or_zero reports it.
  return object_key_for(file, kestro::sys::unix_millis_or_zero());
}

// gmtime_r gives the UTC fields; tm_year counts from 1900 and tm_mon from 0, hence the +1900 and
// +1.
std::string amz_date_of(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string hex_sha256(std::string_view bytes) { return net::to_hex(net::sha256(bytes)); }
std::string hmac_sha256(std::string_view key, std::string_view message) { return net::hmac_sha256(key, message); }
std::string hex_encode(std::string_view bytes) { return net::to_hex(bytes); }

// The gate is checked here as well, so a direct caller gets the same sentence as upload_file. A
// key that is empty, contains "..", or starts with "/" is refused before any signing.
std::expected<SignedPut, std::string> sign_put_hash(const app::StorageSettings& settings, std::string_view key,
                                                    std::string_view amz_date, std::string_view payload_hash) {
  const CloudGate gate = cloud_gate(settings);
  if (gate.state != CloudGate::State::Ready) return std::unexpected(cloud_message(gate));
  if (key.empty() || key.find("..") != std::string_view::npos || key.starts_with('/')) {
    return sharing_refusal(SharingError::KeyNotAllowed);
  }
  std::string_view endpoint = kestro::json::trim(settings.endpoint);
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  const auto scheme_end = endpoint.find("://");
  if (scheme_end == std::string_view::npos) {
    return sharing_refusal(SharingError::EndpointNeedsScheme);
  }
  std::string_view host = endpoint.substr(scheme_end + 3);
  host = host.substr(0, host.find('/'));
  if (host.empty()) return sharing_refusal(SharingError::EndpointHasNoHost);

  // The canonical URI is /bucket/key, with each segment of both percent-encoded.
  const std::string uri = fmt::format("/{}/{}", encode_key(settings.bucket), encode_key(key));
  // The first eight characters of amz_date are its YYYYMMDD part, used in the credential scope and
  // as the first step of key derivation.
  const std::string_view date = amz_date.substr(0, 8);
  std::string_view region = kestro::json::trim(settings.region);
  // A blank region is signed as "auto".
  if (region.empty()) region = "auto";
  const std::string headers =
      fmt::format("host:{}\nx-amz-content-sha256:{}\nx-amz-date:{}\n", host, payload_hash, amz_date);
  // The lines are the method, the URI, an empty query string, the header block (which ends in a
  // newline, giving the blank line after it), the signed-header list and the payload hash.
  const std::string canonical =
      fmt::format("PUT\n{}\n\n{}\n{}\n{}", uri, headers, SIGNED_HEADERS, payload_hash);
  const std::string scope = fmt::format("{}/{}/s3/aws4_request", date, region);
  const std::string to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, hex_sha256(canonical));
  // Key derivation: the secret prefixed with "AWS4" keys an HMAC of the date, and each result keys
  // the next HMAC over region, "s3" and "aws4_request". The final HMAC over the string to sign is
  // hex-encoded as the signature.
  const std::string k1 = hmac_sha256("AWS4" + settings.secret_access_key, date);
  const std::string k2 = hmac_sha256(k1, region);
  const std::string k3 = hmac_sha256(k2, "s3");
  const std::string k4 = hmac_sha256(k3, "aws4_request");
  const std::string signature = hex_encode(hmac_sha256(k4, to_sign));

  SignedPut put;
  // The request URL is the trimmed endpoint plus exactly the URI that was signed.
  put.url = std::string(endpoint) + uri;
  put.authorization =
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                  kestro::json::trim(settings.access_key_id), scope, SIGNED_HEADERS, signature);
  put.amz_date = std::string(amz_date);
  put.payload_hash = std::string(payload_hash);
  put.host = std::string(host);
  return put;
}

std::expected<std::string, std::string> upload_file(const app::StorageSettings& settings,
                                                    const std::filesystem::path& file) {
  const CloudGate gate = cloud_gate(settings);
  if (gate.state != CloudGate::State::Ready) return cloud_message(gate);
  struct stat st {};
  // stat follows links; a missing path or a non-regular file such as a directory is refused as not
  // on disk.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return sharing_refusal(SharingError::TakeNotOnDisk);
  }
  auto hash = file_sha256(file);
  if (!hash) return std::unexpected(std::move(hash.error()));
  // The size is read again after hashing and becomes the declared Content-Length.
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(kestro::sys::errno_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto key = object_key_for(file);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch is clamped to zero seconds rather than producing a negative time.
  const std::time_t seconds =
      now.count() < 0 ? 0 : static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  auto signed_put = sign_put_hash(settings, *key, amz_date_of(seconds), *hash);
  if (!signed_put) return std::unexpected(std::move(signed_put.error()));

  // The file is opened a second time for the body; the hash and size already signed come from the
  // earlier read and stat.
  auto opened = kestro::sys::open_regular(file, kestro::sys::FinalLink::Follow);
  if (!opened) return std::unexpected(kestro::sys::error_text(opened.error()));
  const kestro::sys::UniqueFd body = std::move(*opened);
  net::Request request;
  request.method = net::Method::Put;
  request.url = signed_put->url;
  request.headers = {{"Authorization", signed_put->authorization},
                     {"x-amz-date", signed_put->amz_date},
                     {"x-amz-content-sha256", signed_put->payload_hash},
                     {"Content-Type", content_type_for(file)},
                     {"Content-Length", std::to_string(size)}};
  // The body is streamed from the descriptor with the declared size; `body` stays open until send
  // returns.
  request.body_file = net::FileBody{body.get(), size};
  request.timeout = 0ms;
  request.connect_timeout = 15s;
  request.stall = net::StallLimit{};
  // No redirects are followed, and fail_on_status is false, so a non-2xx status arrives as an
  // answer and is reported with its status below.
  request.max_redirects = 0;
  request.fail_on_status = false;
  request.allow_http = true;  // a store on this machine or network may speak plain http
  net::HttpClient client;
  auto answer = client.send(request);
  // Reached only when no answer came back at all, for example when the connection failed.
  if (!answer) return sharing_refusal(SharingError::UploadDidNotStart, answer.error().to_string());
  if (answer->status < 200 || answer->status > 299) {
    // A body that is not valid UTF-8 is dropped, so the sentence stays valid text.
    const std::string text = kestro::json::is_valid_utf8(answer->body) ? answer->body : std::string();
    return sharing_refusal(SharingError::UploadRefused, std::to_string(answer->status), text);
  }
  // The URL carries no credentials, because the signature travels only in the Authorization
  // header.
  return "Uploaded to Cloudflare R2. Object address: " + signed_put->url;
}

}  // namespace kestrova::sharing
