#pragma once
// OAuth 1.0a (HMAC-SHA1) signing of the requests to X, the percent-encoder and form builder the publishing
// code shares, and the standard base64 encoder `b64`.
//
// Signed: the request's own parameters (a form body's fields or a GET's query; never a multipart or JSON
// body) and the six protocol pairs oauth_consumer_key, oauth_nonce, oauth_signature_method, oauth_timestamp,
// oauth_token, oauth_version. The header is "OAuth " and seven items in a fixed order, no realm.
//
// Threads: any; nothing is kept.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::publish {

using Params = std::vector<std::pair<std::string, std::string>>;

// The four X credentials, already trimmed; used for one upload only.
struct XCredentials {
  std::string api_key;
  std::string api_secret;
  std::string access_token;
  std::string access_token_secret;
};

// RFC 3986: A-Z a-z 0-9 - . _ ~ kept, every other byte "%XX" (upper-case hex).
std::string oauth_encode(std::string_view text);
// "name=value" texts (both encoded) sorted by bytes and joined with "&".
std::string param_string(const Params& params);
// "name=value" texts (both encoded) in the given order joined with "&".
std::string form_body(const Params& params);
// The process id in lower-case hex followed by the nanoseconds since the epoch in lower-case hex.
std::string nonce();
// Whole seconds since the epoch ("0" before it).
std::string timestamp();

// The base64 HMAC-SHA1 of "METHOD&enc(url)&enc(param_string)" keyed "enc(consumer secret)&enc(token secret)".
std::string oauth1_signature(std::string_view method, std::string_view url, const Params& params,
                             std::string_view consumer_key, std::string_view consumer_secret,
                             std::string_view token, std::string_view token_secret, std::string_view nonce,
                             std::string_view timestamp);

// The Authorization value.
std::string oauth1_header(std::string_view method, std::string_view url, const Params& params,
                          const XCredentials& credentials, std::string_view nonce, std::string_view timestamp);

// Standard base64 with padding, no line breaks.
std::string b64(std::string_view bytes);

}  // namespace kestrova::publish
