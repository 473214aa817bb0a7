/*
 * Implements HttpClient::send on one reused libcurl easy handle and follows redirects itself, not
 * through libcurl, so every hop is checked. Each pass of the loop parses and vets the address,
 * resets the handle, builds a fresh Transfer and FileSource, sets every option and performs one
 * exchange. During the exchange, the header callback decides from each status line where the body
 * goes, the write callback enforces the size cap and feeds the sink, and the read callback streams
 * a file body. The outcome then becomes an error, another hop, or a Response built from what the
 * callbacks collected.
 */
#include "kestro/net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kestro/net/url.hpp"

namespace kestro::net {
namespace {

// libcurl's global setup runs once per process, on the first Handle made. call_once keeps
// concurrent first clients from racing it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only ASCII letters are folded; every other byte must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Spaces and tabs go from both ends, and CR and LF from the end too, since each header line
// arrives with its line ending.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Owns a curl_slist. A failed append leaves the existing list in place, and the destructor frees
// it whole.
struct CurlSlist {
  curl_slist* list = nullptr;
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// What one transfer collects; reset for every hop of a redirect chain.
struct Transfer {
  // Points at the caller's Request, which lives for the whole send call.
  const Request* request = nullptr;
  bool follow = false;  // redirects are followed: a redirect's body is nobody's
  std::string body;
  // Counts every body byte, sunk or kept, against max_body_bytes.
  std::uint64_t received = 0;
  bool too_large = false;
  bool stopped = false;
  // The body goes to the request's sink: there is one, and this answer is neither a redirect to follow nor a
  // status failure (whose body is kept for the error). Decided by the status line.
  bool to_sink = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Only these five statuses are followed; 300 and 304 are answered like any other status.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Returning fewer bytes than size*count makes libcurl abort. For example, with max_body_bytes 10
// and chunks of 6, the second chunk brings received to 12, sets too_large and returns 0.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->received += n;
  if (t->received > t->request->max_body_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer (CURLE_WRITE_ERROR)
  }
  // Sunk chunks are not kept in body, so Response::body stays empty.
  if (t->to_sink) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->stopped = true;
      return 0;
    }
    return n;
  }
  t->body.append(data, n);
  return n;
}

// Reads the next piece of a file body; stops the transfer when the file fails or ends early.
struct FileSource {
  FileBody file;
  std::uint64_t sent = 0;
  std::string failure;  // why the body could not be read
};

// At most the bytes still owed are read, so the file is never read past length.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<FileSource*>(user);
  const std::uint64_t left = source->file.length - source->sent;
  // Returning 0 tells libcurl the body is complete.
  if (left == 0) return 0;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
  while (true) {
    const ssize_t got = ::read(source->file.fd, buffer, want);
    if (got > 0) {
      source->sent += static_cast<std::uint64_t>(got);
      return static_cast<size_t>(got);
    }
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    // got 0 means the file ended early. With length 100 and 60 bytes after the offset, the second
    // call reports "ended after 60 of 100 bytes".
    source->failure = got == 0 ? fmt::format("the body file ended after {} of {} bytes", source->sent,
                                             source->file.length)
                               : fmt::format("the body file could not be read: {}", std::strerror(errno));
    // The recorded failure lets send report the real cause instead of libcurl's abort code.
    return CURL_READFUNC_ABORT;
  }
}

// Called once per header line, the status line and the blank line that ends the headers included.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new answer (after "100 Continue" or an informational status)
    // "HTTP/1.1 302 Found": the status is the second word.
    long status = 0;
    // The digits right after the first space form the status; a line without a space leaves 0.
    if (const auto blank = line.find(' '); blank != std::string_view::npos) {
      for (std::size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    // The sink is chosen per answer. A redirect that will be followed and a status failure keep
    // their body in transfer.body instead.
    const bool redirect = t->follow && is_redirect(status);
    const bool failure = t->request->fail_on_status && status >= 400;
    t->to_sink = static_cast<bool>(t->request->on_body) && !redirect && !failure;
    return n;
  }
  const auto colon = line.find(':');
  // Lines without a colon, such as the blank end line, are skipped.
  if (colon == std::string_view::npos) return n;
  t->headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                          std::string(trim_blanks(line.substr(colon + 1))));
  return n;
}

NetError make_error(ErrorKind kind, std::string url, std::string detail) {
  NetError e;
  e.kind = kind;
  e.url = std::move(url);
  e.detail = std::move(detail);
  return e;
}

// Codes not listed here become NetworkError.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return ErrorKind::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::UnknownScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::DnsFailed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::ConnectionFailed;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::TooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
      return ErrorKind::BadStatus;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::TooLarge;
    default:
      return ErrorKind::NetworkError;
  }
}

}  // namespace

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadUrl:
      return "Bad URL";
    case ErrorKind::UnknownScheme:
      return "Unknown Scheme";
    case ErrorKind::InsecureRedirect:
      return "Insecure Redirect";
    case ErrorKind::DnsFailed:
      return "Dns Failed";
    case ErrorKind::ConnectionFailed:
      return "Connection Failed";
    case ErrorKind::TooManyRedirects:
      return "Too Many Redirects";
    case ErrorKind::BadStatus:
      return "Bad Status";
    case ErrorKind::BadHeader:
      return "Bad Header";
    case ErrorKind::TimedOut:
      return "Timed Out";
    case ErrorKind::TooLarge:
      return "Too Large";
    case ErrorKind::NetworkError:
      return "Network Error";
  }
  return "Network Error";
}

std::string NetError::to_string() const {
  // A status failure uses its own form; kind and detail are not printed then.
  if (status >= 400) {
    std::string text = fmt::format("{}: status code {}", url, status);
    if (!redirected_from.empty()) text += fmt::format(" (redirected from {})", redirected_from);
    return text;
  }
  std::string text;
  if (!url.empty()) text = url + ": ";
  text += kind_text(kind);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// A linear scan where the first match wins, so a repeated header gives its first value.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return value;
  }
  return std::nullopt;
}

// curl_easy_init may return null, which send reports as "no HTTP handle".
struct HttpClient::Handle {
  CURL* curl = nullptr;
  Handle() {
    global_init();
    curl = curl_easy_init();
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {}
// A moved-from client has a null handle_, which send also reports as "no HTTP handle".
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<Response, NetError> HttpClient::send(const Request& request) {
  using Clock = std::chrono::steady_clock;
  // A timeout of zero or less means no overall limit. The deadline is fixed once, so all hops
  // share one budget.
  const bool limited = request.timeout.count() > 0;
  const auto deadline = Clock::now() + request.timeout;

  CURL* curl = handle_ ? handle_->curl : nullptr;
  if (curl == nullptr)
    return std::unexpected(make_error(ErrorKind::NetworkError, request.url, "no HTTP handle"));

  std::string url = request.url;
  Method method = request.method;
  // A redirect that switches the method to GET clears this.
  bool send_body = method == Method::Post || method == Method::Put;
  long redirects = 0;

  while (true) {
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(make_error(ErrorKind::BadUrl, url, parsed.error()));
    const bool https = parsed->scheme == "https";
    const bool http = parsed->scheme == "http";
    // Plain http is accepted only for the first address and only when the request allows it.
    if (!https && !(http && request.allow_http && redirects == 0)) {
      return std::unexpected(make_error(ErrorKind::UnknownScheme, url,
                                        fmt::format("the scheme {} is not allowed", parsed->scheme)));
    }

    // The time left for this hop: with timeout 8000 ms and 5500 ms spent on earlier hops, this hop
    // gets 2500 ms. Unlimited requests pass 0, which libcurl reads as no limit.
    const auto left = limited ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                              : std::chrono::milliseconds(0);
    if (limited && left.count() <= 0) {
      return std::unexpected(make_error(
          ErrorKind::TimedOut, url, fmt::format("no complete answer within {} ms", request.timeout.count())));
    }

    // Clears every option of the previous hop, so each hop is configured from scratch on the same
    // handle.
    curl_easy_reset(curl);
    Transfer transfer;
    transfer.request = &request;
    // A file body can be read from its descriptor only once, so such requests never follow
    // redirects.
    const bool follows = request.max_redirects > 0 && !request.body_file;
    transfer.follow = follows;
    FileSource source;
    // libcurl writes its message here during perform; the buffer lives for this pass of the loop.
    char errbuf[CURL_ERROR_SIZE] = {0};

    CurlSlist headers;
    for (const auto& [name, value] : request.headers) {
      if (!headers.append(name + ": " + value)) {
        return std::unexpected(make_error(ErrorKind::NetworkError, url, "out of memory"));
      }
    }
    // No "Expect: 100-continue" round trip before a body.
    if (send_body) headers.append("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl itself also refuses any other scheme.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
    // libcurl never follows a Location on its own; the loop does, so each target is checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // TLS 1.2 is the lowest version accepted.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    // Time-outs must not use signals, since clients may run on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));  // 0: none
    long connect_ms = static_cast<long>(left.count());
    // The connect limit is the smaller of connect_timeout and the time left, where 0 means none.
    // With 2500 ms left and connect_timeout 1000 ms, 1000 ms is used; with no overall limit,
    // connect_timeout alone applies.
    if (request.connect_timeout.count() > 0 && (connect_ms == 0 || request.connect_timeout.count() < connect_ms)) {
      connect_ms = static_cast<long>(request.connect_timeout.count());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    if (request.stall) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.stall->bytes_per_second);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall->period.count()));
    }
    // libcurl refuses an answer whose declared length is over the cap; on_write catches bodies
    // that declare none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    switch (method) {
      case Method::Get:
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
      case Method::Head:
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        break;
      case Method::Post:
      case Method::Put:
        // A file body is streamed through on_read. PUT goes as an upload and POST as a post, both
        // with the length declared up front.
        if (request.body_file && send_body) {
          source.file = *request.body_file;
          const auto length = static_cast<curl_off_t>(source.file.length);
          curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
          curl_easy_setopt(curl, CURLOPT_READDATA, &source);
          if (method == Method::Put) {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, length);
          } else {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, length);
          }
          break;
        }
        // An in-memory body is sent with POSTFIELDS, which points into request.body for the whole
        // call. PUT goes the same way with only the method name replaced.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        if (method == Method::Put) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
      case Method::Delete:
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status of the last answer; 0 if none arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    if (code != CURLE_OK) {
      NetError error;
      // Callback flags come first, because a callback that returned 0 shows up only as a generic
      // write or read error.
      if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        error = make_error(ErrorKind::TooLarge, url,
                           fmt::format("the answer is larger than {} bytes", request.max_body_bytes));
      } else if (transfer.stopped) {
        error = make_error(ErrorKind::NetworkError, url, "the receiver stopped the transfer");
      } else if (!source.failure.empty()) {
        error = make_error(ErrorKind::NetworkError, url, source.failure);
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        error = make_error(ErrorKind::TimedOut, url,
                           limited && !request.stall
                               ? fmt::format("no complete answer within {} ms", request.timeout.count())
                               : std::string(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code)));
      } else {
        error = make_error(kind_of(code), url, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code));
      }
      // redirected_from is set only when at least one hop was followed.
      if (redirects > 0) error.redirected_from = request.url;
      return std::unexpected(std::move(error));
    }

    if (follows && is_redirect(status)) {
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      // A redirect status without a Location fails instead of being answered.
      if (location == nullptr || *location == '\0') {
        return std::unexpected(make_error(ErrorKind::BadHeader, url,
                                          fmt::format("status {} without a Location header", status)));
      }
      // The count is checked before following, so with max_redirects 5 the sixth redirect fails.
      if (redirects == request.max_redirects) {
        NetError error = make_error(ErrorKind::TooManyRedirects, url,
                                    fmt::format("more than {} redirects", request.max_redirects));
        error.redirected_from = request.url;
        return std::unexpected(std::move(error));
      }
      std::string next = location;
      auto target = parse_url(next);
      if (!target || target->scheme != "https") {
        NetError error =
            make_error(ErrorKind::InsecureRedirect, url,
                       fmt::format("a redirect to {} was refused: only https is followed", next));
        if (redirects > 0) error.redirected_from = request.url;
        return std::unexpected(std::move(error));
      }
      ++redirects;
      // 303 always becomes GET (HEAD stays HEAD), and 301 and 302 do so only for POST. 307 and 308
      // keep the method and the body.
      if (status == 303 || ((status == 301 || status == 302) && method == Method::Post)) {
        method = method == Method::Head ? Method::Head : Method::Get;
        send_body = false;
      }
      url = std::move(next);
      continue;
    }

    // An unfollowed redirect can reach here too. The body kept by on_write goes into the error.
    if (request.fail_on_status && status >= 400) {
      NetError error;
      error.kind = ErrorKind::BadStatus;
      error.url = url;
      error.status = status;
      error.body = std::move(transfer.body);
      if (redirects > 0) error.redirected_from = request.url;
      return std::unexpected(std::move(error));
    }

    Response response;
    response.status = status;
    response.body = std::move(transfer.body);
    response.url = url;
    response.redirects = redirects;
    // on_header cleared the list at each status line, so only the final answer's headers remain.
    response.headers = std::move(transfer.headers);
    char* content_type = nullptr;
    // CURLINFO_CONTENT_TYPE is null when the answer named none, leaving "".
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type != nullptr) response.content_type = content_type;
    return response;
  }
}

}  // namespace kestro::net
