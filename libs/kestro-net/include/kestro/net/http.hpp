#pragma once
// One thin HTTP client over libcurl: one request at a time, the whole answer (or a body sink), nothing kept
// between requests but the handle itself.
//
// Safety that no caller can turn off: certificates and host names are always checked (the system's CA store,
// or a CA file the caller names, as tests do); redirects are followed only to https addresses and at most
// `max_redirects` times; every request has a limit on the size of the body it reads, and either an overall
// time limit or (uploads of any size) a connect limit and a stall limit. A plain http address is refused
// unless the request allows it (loopback services in tests).
//
// Uploads: a body streamed from an open file (`body_file`) with its length declared up front; no
// "Expect: 100-continue" round trip is ever made before a body.
//
//   kestro::net::HttpClient client;
//   auto answer = client.send({.url = "https://example.org/latest.json", .timeout = 8s});
//   if (!answer) log(answer.error().to_string());  // "https://example.org/latest.json: status code 404"
//
// Threads: an HttpClient is used by one thread at a time; different clients on different threads are
// independent. No signal is used for time-outs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::net {

// The kinds of failure, each with its fixed text (kind_text).
enum class ErrorKind : std::uint8_t {
  BadUrl,            // "Bad URL": the address does not parse
  UnknownScheme,     // "Unknown Scheme": not https (or http where allowed)
  InsecureRedirect,  // "Insecure Redirect": a redirect to anything but https
  DnsFailed,         // "Dns Failed"
  ConnectionFailed,  // "Connection Failed": refused, unreachable, or the TLS handshake or certificate failed
  TooManyRedirects,  // "Too Many Redirects"
  BadStatus,     // "Bad Status": the answer is not HTTP, or its status is 400 or more (see NetError::status)
  BadHeader,     // "Bad Header"
  TimedOut,      // "Timed Out": the overall limit passed
  TooLarge,      // "Too Large": the body is larger than the request allows
  NetworkError,  // "Network Error": sending or receiving failed, the answer ended early
};

std::string_view kind_text(ErrorKind kind);

struct NetError {
  ErrorKind kind = ErrorKind::NetworkError;
  std::string url;              // the address that failed (the last one, after redirects); "" when unknown
  std::string detail;           // what went wrong, from libcurl or this client; may be ""
  long status = 0;              // the HTTP status when the failure is a status of 400 or more, else 0
  std::string redirected_from;  // the address asked for, when a redirect was followed before the failure
  std::string body;             // the answer's body for a status failure (capped like any body)

  // A status failure: "{url}: status code {status}", then " (redirected from {first url})" after a redirect.
  // Any other: "{url}: " when the address is known, the kind's text, then ": {detail}" when there is one.
  std::string to_string() const;
};

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete };

// A request body read from an open file as the transfer needs it: `length` bytes from the descriptor's
// current offset. The descriptor stays the caller's (neither closed nor rewound). A file that ends before
// `length` bytes fails the transfer (NetworkError "the body file ended after N of M bytes").
struct FileBody {
  int fd = -1;
  std::uint64_t length = 0;
};

// Fewer than `bytes_per_second` moved (either way) for the whole of `period` aborts the transfer (TimedOut).
struct StallLimit {
  long bytes_per_second = 1;
  std::chrono::seconds period{60};
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as "Name: value", in order
  std::string body;                                          // sent with Post and Put
  // Post and Put: the body comes from this file instead of `body`. Such a request follows no redirect (its
  // body cannot be sent twice): the redirect is answered like any other status.
  std::optional<FileBody> body_file;

  // Connecting, sending and receiving the whole body, redirects included. 0: no overall limit; then give
  // `stall` (and `connect_timeout`) so that a dead peer cannot hold the request for ever.
  std::chrono::milliseconds timeout{30000};
  // Connecting (TCP and TLS) to each address; 0: as long as the overall limit allows.
  std::chrono::milliseconds connect_timeout{0};
  std::optional<StallLimit> stall;
  // Redirects followed (to https only); one more is the TooManyRedirects failure. 0 follows none and
  // answers the redirect itself.
  long max_redirects = 5;
  // Largest body read; a larger one fails with TooLarge.
  std::uint64_t max_body_bytes = 16u << 20;
  // A status of 400 or more fails with BadStatus (status and body in the error); when false it is answered
  // like any other status.
  bool fail_on_status = true;
  // Also accept a plain http address to begin with (redirects stay https-only).
  bool allow_http = false;
  // PEM file of the certificate authorities to trust instead of the system's store (tests only).
  std::optional<std::filesystem::path> ca_file;
  // When set, the body goes here as it arrives instead of into Response::body; answering false stops the
  // transfer (NetworkError "the receiver stopped the transfer"). Called on the sending thread.
  std::function<bool(std::string_view chunk)> on_body;
  std::string user_agent = "Kestrova";
};

struct Response {
  long status = 0;
  std::string body;          // empty when Request::on_body took it
  std::string url;           // the address that answered (after redirects)
  long redirects = 0;        // how many were followed
  std::string content_type;  // "" when the answer named none

  // The first header of that name (ASCII case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
};

class HttpClient {
 public:
  // A fresh libcurl handle. Never fails in practice; a handle that cannot be made turns every send into a
  // NetworkError.
  HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends one request and waits (at most `request.timeout`) for the whole answer.
  std::expected<Response, NetError> send(const Request& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace kestro::net
