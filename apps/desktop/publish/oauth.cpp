/*
 * Signs requests to X with OAuth 1.0a HMAC-SHA1 and builds the encoded form bodies the uploads
 * send. pair_texts encodes each name and value; param_string sorts those texts for the signature's
 * base string, while form_body keeps the caller's order. oauth1_header calls oauth1_signature with
 * the same parameters, nonce and timestamp it then writes into the header. A caller must therefore
 * pass exactly the values the request will carry, or the signature will not match.
 */
#include "publish/oauth.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "kestro/net/crypto.hpp"
#include "kestro/net/url.hpp"

namespace kestrova::publish {
namespace {

std::vector<std::string> pair_texts(const Params& params) {
  std::vector<std::string> texts;
  texts.reserve(params.size());
  for (const auto& [name, value] : params) texts.push_back(oauth_encode(name) + "=" + oauth_encode(value));
  return texts;
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out.push_back('&');
    out += t;
  }
  return out;
}

// Emits the lowest hex digit first and reverses at the end: 255 gives "ff", and 16 pushes "0" then
// "1" to read "10". Zero is handled apart because the loop would emit nothing.
std::string hex_of(unsigned __int128 n) {
  if (n == 0) return "0";
  std::string out;
  while (n != 0) {
    out.push_back("0123456789abcdef"[static_cast<unsigned>(n & 15)]);
    n >>= 4;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::string oauth_encode(std::string_view text) {
  return kestro::net::percent_encode(text);
}

std::string param_string(const Params& params) {
  auto texts = pair_texts(params);
  std::sort(texts.begin(), texts.end());
  return join(texts);
}

std::string form_body(const Params& params) { return join(pair_texts(params)); }

std::string nonce() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock before the epoch counts as zero; the process id's hex and the time's hex are joined
  // with no separator.
  const unsigned __int128 count = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  return hex_of(static_cast<unsigned>(::getpid())) + hex_of(count);
}

std::string timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::to_string(s < 0 ? 0 : s);
}

std::string oauth1_signature(std::string_view method, std::string_view url, const Params& params,
                             std::string_view consumer_key, std::string_view consumer_secret,
                             std::string_view token, std::string_view token_secret, std::string_view nonce_text,
                             std::string_view timestamp_text) {
  Params all = params;
  all.emplace_back("oauth_consumer_key", consumer_key);
  all.emplace_back("oauth_nonce", nonce_text);
  all.emplace_back("oauth_signature_method", "HMAC-SHA1");
  all.emplace_back("oauth_timestamp", timestamp_text);
  all.emplace_back("oauth_token", token);
  all.emplace_back("oauth_version", "1.0");
  std::string upper(method);
  // Only ASCII letters are raised, so "post" becomes "POST" and other bytes stay as they are.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The parameter string is encoded a second time, so its own "&" and "=" appear as %26 and %3D
  // inside the base string.
  const std::string base = upper + "&" + oauth_encode(url) + "&" + oauth_encode(param_string(all));
  // The "&" stays even when token_secret is empty, giving the key "s&" for the secret "s".
  const std::string key = oauth_encode(consumer_secret) + "&" + oauth_encode(token_secret);
  return b64(kestro::net::hmac_sha1(key, base));
}

std::string oauth1_header(std::string_view method, std::string_view url, const Params& params,
                          const XCredentials& c, std::string_view nonce_text, std::string_view timestamp_text) {
  const std::string signature = oauth1_signature(method, url, params, c.api_key, c.api_secret, c.access_token,
                                                 c.access_token_secret, nonce_text, timestamp_text);
  // Each value is encoded again for the header, so the base64 signature's "+", "/" and "=" appear
  // as %2B, %2F and %3D.
  return fmt::format(
      "OAuth oauth_consumer_key=\"{}\", oauth_nonce=\"{}\", oauth_signature=\"{}\", "
      "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"{}\", oauth_token=\"{}\", oauth_version=\"1.0\"",
      oauth_encode(c.api_key), oauth_encode(nonce_text), oauth_encode(signature), oauth_encode(timestamp_text),
      oauth_encode(c.access_token));
}

std::string b64(std::string_view bytes) { return kestro::net::base64_encode(bytes); }

}  // namespace kestrova::publish
