#pragma once
// Copying a take to S3-compatible storage: whether the cloud settings are ready (with the sentence the user
// reads), the object key of an upload, and one PUT of the whole file signed with AWS Signature Version 4
// (service "s3", path-style address endpoint/bucket/key, the three signed headers host, x-amz-content-sha256
// and x-amz-date, the file's own SHA-256 as the payload hash).
//
// The file is read twice, both times streamed: once for its hash (64 KiB reads), once as the PUT's body with
// its length declared up front. Only a 2xx answer is an upload; any other status (a redirect included, which
// is not followed) is the store's refusal with its status and body. The PUT has a connect limit and a stall
// limit, never an overall one. The secret and the Authorization value never reach a log line or a sentence.
//
// Threads: any; an upload blocks its caller for the hashing and the transfer and holds no lock.

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage.hpp"

namespace kestrova::sharing {

struct CloudGate {
  enum class State : std::uint8_t { Off, Missing, Ready };
  State state = State::Off;
  std::vector<std::string> missing;  // Missing: the environment names of the blank fields, in fixed order

  // "off", "missing" or "ready".
  std::string_view word() const;
};

CloudGate cloud_gate(const app::StorageSettings& settings);

// "Cloud storage is off. Recordings stay in the local folder.", "Cloud storage needs {names}. Nothing was
// uploaded." or "Cloud storage is ready.".
std::string cloud_message(const CloudGate& gate);

struct SignedPut {
  std::string url;            // the object's address (the request URL)
  std::string authorization;  // the Authorization value
  std::string amz_date;       // YYYYMMDDTHHMMSSZ
  std::string payload_hash;   // 64 lower-case hex digits
  std::string host;           // as signed, port included
};

// Every "/"-separated segment percent-encoded byte by byte (A-Z a-z 0-9 - . _ ~ kept, upper-case hex).
std::string encode_key(std::string_view text);

// "videos/{unix ms}-{file name}". Errors: "that file has no name" (no name, not UTF-8, or "..").
std::expected<std::string, std::string> object_key_for(const std::filesystem::path& file);
// The same with the clock given (tests).
std::expected<std::string, std::string> object_key_for(const std::filesystem::path& file,
                                                       std::uint64_t unix_ms);

// The compact request time of a moment: "{:04}{:02}{:02}T{:02}{:02}{:02}Z" in UTC.
std::string amz_date_of(std::time_t seconds);

// Signs one PUT. Errors: the gate's text when it is not ready, "the object key is not allowed", "the storage
// endpoint needs a scheme", "the storage endpoint has no host".
std::expected<SignedPut, std::string> sign_put_hash(const app::StorageSettings& settings, std::string_view key,
                                                    std::string_view amz_date, std::string_view payload_hash);

std::string hex_sha256(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view message);  // 32 raw bytes
std::string hex_encode(std::string_view bytes);

// The upload: the gate's text as the message when it is not ready (nothing sent), else the signed PUT. The
// message on success: "Uploaded to Cloudflare R2. Object address: {url}". Errors: "that take is not on
// disk", the system's text for open/read/metadata failures, the key and signing errors, "R2 upload did not
// start: {}" (no answer), "R2 refused the upload ({status}). {body}" (any answer outside 200-299).
std::expected<std::string, std::string> upload_file(const app::StorageSettings& settings,
                                                    const std::filesystem::path& file);

}  // namespace kestrova::sharing
