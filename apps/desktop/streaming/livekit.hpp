#pragma once
// LiveKit WHIP ingresses through LiveKit's own command-line tool `lk` (found on PATH; it reads its server and
// credentials from LIVEKIT_URL, LIVEKIT_API_KEY and LIVEKIT_API_SECRET; this program uses none of them itself
// and hands the key pair to `lk` alone, withholding it from every other child): create, list, status, reuse
// of the remembered ingress (gated by a WHIP offer probe) and delete; the remembered ingress in
// "livekit-ingress.json" (compact, never the stream key); and the lenient readers of lk's JSON.
//
// Every error is one sentence; nearly all end with "Nothing was published.". `lk` runs with an argument
// vector, an empty standard input and the time limit it is given (the session's stream services hold it), so
// a hung tool never holds a pool thread for good.
//
// Threads: no state; the operations block their caller until `lk` ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/value.hpp"

namespace kestrova::streaming::livekit {

struct LiveKitWhipIngress {
  std::string ingress_id;  // may be empty
  std::string url;
  std::string stream_key;
  bool operator==(const LiveKitWhipIngress&) const = default;
};

struct LiveKitIngressSummary {
  std::string ingress_id;
  std::string url;
  std::string name;
  std::string room;
  std::string state;
  std::uint64_t created_ms = 0;
  bool transcoding = false;
  bool operator==(const LiveKitIngressSummary&) const = default;
};

struct LiveKitIngressStatus {
  std::string status;
  std::string error;
  bool transcoding = false;
  bool operator==(const LiveKitIngressStatus&) const = default;
};

struct SavedLiveKitIngress {
  std::string ingress_id;
  std::string name;
  std::uint64_t created_ms = 0;
  bool operator==(const SavedLiveKitIngress&) const = default;
};

struct LkRun {
  bool success = false;
  std::string out;  // UTF-8, invalid bytes replaced
  std::string err;
  bool timed_out = false;
};
// Runs `lk` with `args`, killed after `limit`: the run, or the install sentence (not found) / "{}. Nothing
// was published.". Every operation below that runs `lk` gives it the same `limit`.
std::expected<LkRun, std::string> run_lk(const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit);

std::string livekit_whip_request(std::string_view name, std::string_view room, bool enable_transcoding);
std::expected<LiveKitWhipIngress, std::string> parse_lk_ingress(std::string_view out);

std::expected<LiveKitWhipIngress, std::string> create_livekit_whip_ingress(std::string_view name,
                                                                           std::string_view room,
                                                                           bool enable_transcoding,
                                                                           std::chrono::milliseconds limit);
std::expected<std::vector<LiveKitIngressSummary>, std::string> list_livekit_ingresses(
    std::chrono::milliseconds limit);
std::expected<LiveKitIngressStatus, std::string> livekit_ingress_status(std::string_view id,
                                                                        std::chrono::milliseconds limit);
std::expected<void, std::string> gate_reuse_on_probe(bool reachable, std::string_view message);
std::expected<LiveKitWhipIngress, std::string> reuse_livekit_ingress(const std::filesystem::path& home,
                                                                     std::chrono::milliseconds limit);
std::expected<void, std::string> delete_livekit_ingress(const std::filesystem::path& home,
                                                        std::string_view id, std::chrono::milliseconds limit);

// The remembered ingress.
std::filesystem::path livekit_ingress_path(const std::filesystem::path& home);
std::expected<void, std::string> remember_livekit_ingress(const std::filesystem::path& home, std::string_view name,
                                                          std::string_view room, const LiveKitWhipIngress& ingress);
std::optional<SavedLiveKitIngress> load_saved_livekit_ingress(const std::filesystem::path& home);
std::optional<std::string> load_livekit_ingress_id(const std::filesystem::path& home);
std::optional<std::string> load_saved_livekit_ingress_url(const std::filesystem::path& home);
std::expected<void, std::string> forget_saved_livekit_ingress(const std::filesystem::path& home);

// Readers of `lk ingress list --json`.
std::expected<std::vector<LiveKitIngressSummary>, std::string> parse_lk_ingress_list(std::string_view out);
std::expected<LiveKitIngressStatus, std::string> parse_lk_ingress_status(std::string_view out);
std::expected<LiveKitWhipIngress, std::string> parse_lk_ingress_json(std::string_view out);
std::string ingress_state(const kestro::json::Value& ingress);
std::optional<bool> ingress_flag(const kestro::json::Value& ingress, std::string_view key, std::string_view alt);
bool ingress_transcoding(const kestro::json::Value& ingress);
std::uint64_t ingress_created_ms(const kestro::json::Value& ingress);
std::optional<std::uint64_t> rfc3339_to_ms(std::string_view text);
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

}  // namespace kestrova::streaming::livekit
