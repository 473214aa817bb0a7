/*
 * Declares the DTOs the LiveKit panel receives and the commands that produce them. Each DTO names
 * itself with json_name and lists its JSON fields as a tuple that pairs each key with a member
 * pointer; save_error is the only field declared optional.
 */
#pragma once
// The LiveKit panel's commands over the `lk` operations (livekit.hpp). Create, reuse, list, status and delete run
// on the worker pool (asynchronous rows); the saved-ingress read answers from its task; forget and the docs link
// run on the command thread. The stream key of a created or reused ingress goes to the page only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/session_fwd.hpp"
#include "kestro/json/record.hpp"

namespace kestrova::streaming {

// Opened by open_livekit_cli_docs; a failure to launch becomes a DocsNotOpened refusal carrying
// the error text.
inline constexpr std::string_view LIVEKIT_CLI_DOCS = "https://docs.livekit.io/home/cli/cli-setup/";

// Returned by create and reuse, and the only DTO here that carries the url and the stream key.
struct LiveKitIngressDto {
  std::string ingress_id;
  std::string url;
  std::string stream_key;
  // False only when create could not remember the ingress; in that case save_error holds the
  // sentence.
  bool saved = false;
  std::optional<std::string> save_error;
  bool operator==(const LiveKitIngressDto&) const = default;
  static constexpr std::string_view json_name = "LiveKitIngressDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("ingress_id", &LiveKitIngressDto::ingress_id), required("url", &LiveKitIngressDto::url),
                      required("stream_key", &LiveKitIngressDto::stream_key), required("saved", &LiveKitIngressDto::saved),
                      optional("save_error", &LiveKitIngressDto::save_error)};
  }
};

// Mirrors the remembered file's id, name and creation time, but not its url.
struct SavedLiveKitIngressDto {
  std::string ingress_id;
  std::string name;
  std::uint64_t created_ms = 0;
  bool operator==(const SavedLiveKitIngressDto&) const = default;
  static constexpr std::string_view json_name = "SavedLiveKitIngressDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("ingress_id", &SavedLiveKitIngressDto::ingress_id),
                      required("name", &SavedLiveKitIngressDto::name),
                      required("created_ms", &SavedLiveKitIngressDto::created_ms)};
  }
};

struct ListedLiveKitIngressDto {
  std::string ingress_id;
  std::string name;
  // The text from ingress_state, which falls back to "ENDPOINT_INACTIVE".
  std::string state;
  // From lk or, when lk gives none, from the remembered file for the same id; 0 when neither has
  // one.
  std::uint64_t created_ms = 0;
  bool transcoding = false;
  bool operator==(const ListedLiveKitIngressDto&) const = default;
  static constexpr std::string_view json_name = "ListedLiveKitIngressDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("ingress_id", &ListedLiveKitIngressDto::ingress_id),
                      required("name", &ListedLiveKitIngressDto::name),
                      required("state", &ListedLiveKitIngressDto::state),
                      required("created_ms", &ListedLiveKitIngressDto::created_ms),
                      required("transcoding", &ListedLiveKitIngressDto::transcoding)};
  }
};

// Both strings are empty when the id is blank or lk lists nothing for it.
struct LiveKitIngressStatusDto {
  std::string status;
  std::string error;
  bool transcoding = false;
  bool operator==(const LiveKitIngressStatusDto&) const = default;
  static constexpr std::string_view json_name = "LiveKitIngressStatusDto";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("status", &LiveKitIngressStatusDto::status),
                      required("error", &LiveKitIngressStatusDto::error),
                      required("transcoding", &LiveKitIngressStatusDto::transcoding)};
  }
};

// The commands that run `lk` give it the session's time limit (its stream services' `lk_time_limit`).
std::expected<LiveKitIngressDto, std::string> create_livekit_ingress(AppSession& session,
                                                                     std::optional<std::string> name,
                                                                     std::optional<std::string> room,
                                                                     std::optional<bool> enable_transcoding);
std::expected<LiveKitIngressDto, std::string> reuse_livekit_ingress(AppSession& session);
// Never fails; a missing or unreadable file gives an all-empty DTO.
SavedLiveKitIngressDto livekit_ingress_saved();
// Succeeds when there is no file to remove.
std::expected<void, std::string> forget_saved_livekit_ingress();
std::expected<std::vector<ListedLiveKitIngressDto>, std::string> list_livekit_ingresses(AppSession& session);
std::expected<LiveKitIngressStatusDto, std::string> livekit_ingress_status(AppSession& session,
                                                                           std::string_view id);
// Also removes the remembered ingress when it holds this same id.
std::expected<void, std::string> delete_livekit_ingress(AppSession& session, std::string_view id);
std::expected<void, std::string> open_livekit_cli_docs();

}  // namespace kestrova::streaming
