#pragma once

// The editor's instruction planner: turns a typed instruction into one edit action object (editor.hpp). A JSON
// object typed as the instruction is the action; the common verbs are read locally; anything else is sent, with
// a one-line summary of the timeline and never the media, to a chat-completion service through curl.
//
// Environment, read on every call and never stored:
//   XAI_API_KEY       the service key; it reaches curl through an inherited pipe, never its arguments
//   KESTROVA_XAI_HOST the service's host (and port), "api.x.ai" when unset or blank

#include <expected>
#include <string>
#include <string_view>

#include "kestro/json/value.hpp"
#include "kestro/project/model/timeline.hpp"

namespace kestro::project {

// What the local stage answers for a verb it does not know; never shown to the user.
inline constexpr std::string_view NEEDS_A_MODEL = "needs a model";

inline constexpr std::string_view DEFAULT_PLANNER_HOST = "api.x.ai";
inline constexpr std::string_view PLANNER_PATH = "/v1/chat/completions";
inline constexpr std::string_view PLANNER_MODEL = "grok-build-0.1";

// The whole planner: an action object, or the sentence for the user.
std::expected<kestro::json::Value, std::string> plan_instruction(std::string_view instruction,
                                                                 const Timeline& timeline);

// The local verbs (split, trash, trim, hide, show, move ... bubble, add) over a trimmed instruction; an unknown
// verb gives NEEDS_A_MODEL.
std::expected<kestro::json::Value, std::string> plan_local(std::string_view trimmed);

// The model stage: one curl run, bounded by curl to 40 seconds.
std::expected<kestro::json::Value, std::string> plan_with_model(std::string_view instruction,
                                                                std::string_view summary);

// The compact request body sent to the service.
std::string planner_request_body(std::string_view instruction, std::string_view summary);

}  // namespace kestro::project
