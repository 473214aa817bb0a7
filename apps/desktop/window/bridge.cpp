#include "bridge.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <utility>

#include "config.hpp"
#include "ipc/command.hpp"
#include "kestro/json/reader.hpp"
#include "kestro/json/record.hpp"
#include "kestro/json/writer.hpp"
#include "main_thread.hpp"
#include "system/updater.hpp"

namespace kestrova::window {
namespace {

constexpr const char* HANDLER_NAME = "kestrova";
constexpr const char* REFUSED = "This page may not call Kestrova.";

std::string json_string(std::string_view text) {
  std::string out;
  kestro::json::append_string(out, text);
  return out;
}

Answer fail(std::string_view sentence) {
  return Answer{false, json_string(sentence)};
}

// Every answer travels as the text of the reply's error message: the one way back to the page that needs no
// JavaScript value in this process. A reply value would have to live in the JavaScript context that WebKit
// keeps for script messages, which WebKit drops after a few seconds without messages and makes anew for the
// next one; a value made in any other context (the context of an older message, or one of our own) is read
// under the wrong engine instance when WebKit passes it on, which leaves its strings registered with an engine
// that does not own them and corrupts the heap once either engine lets them go. So nothing here keeps a
// JavaScript context past the signal handler, and no answer needs one. The page script tells an answer from
// WebKit's own errors by ANSWER_MARK (put into the page script in its place), then reads the envelope
// [ok, body].
constexpr std::string_view ANSWER_MARK = "kestrova-answer:";

// The text handed to WebKit: the mark and the envelope, valid UTF-8 without NUL bytes (WebKit takes a C
// string and turns text that is not UTF-8 into no message at all, which the page would read as no answer).
std::string answer_text(const Answer& a) {
  std::string text(ANSWER_MARK);
  text += a.ok ? "[true," : "[false,";
  text += a.body.empty() ? "null" : a.body;
  text += ']';
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// One call on its way back to the page. Shared by the Reply that the dispatcher holds; whichever thread drops
// the last reference, the reply is answered (when nobody did) and released on the GTK thread.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  bool answered = false;  // GTK thread only

  explicit PendingCall(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}

  // GTK thread.
  void answer(const Answer& a) {
    if (answered) return;
    answered = true;
    webkit_script_message_reply_return_error_message(reply, answer_text(a).c_str());
  }

  // GTK thread.
  void release() {
    if (!answered) answer(fail("The command ended without an answer."));
    webkit_script_message_reply_unref(reply);
  }
};

std::shared_ptr<PendingCall> pending_call(WebKitScriptMessageReply* reply) {
  return std::shared_ptr<PendingCall>(new PendingCall(reply), [](PendingCall* call) {
    on_main_thread([call] {
      call->release();
      delete call;
    });
  });
}

// The Reply handed to the dispatcher: it may be called on any thread, and the answer reaches WebKit on the
// GTK thread only.
ipc::Reply reply_through_main_thread(std::shared_ptr<PendingCall> call,
                                std::function<void(const Answer&)> observe) {
  return [call = std::move(call), observe = std::move(observe)](Answer answer) mutable {
    on_main_thread([call, observe, answer = std::move(answer)] {
      if (observe) observe(answer);
      call->answer(answer);
    });
  };
}

std::optional<std::string> string_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<std::string> out;
  if (jsc_value_is_string(item)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(item);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.emplace(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(item);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Event names are letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string bridge_script(std::string_view token) {
  GBytes* bytes = g_resources_lookup_data(BRIDGE_SCRIPT, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string source(data, size);
  g_bytes_unref(bytes);
  const auto put = [&source](std::string_view mark, std::string_view text) {
    for (auto at = source.find(mark); at != std::string::npos; at = source.find(mark, at + text.size())) {
      source.replace(at, mark.size(), text);
    }
  };
  put("@TOKEN@", token);
  put("@ANSWER_MARK@", ANSWER_MARK);
  return source;
}

Bridge::Bridge(AppSession& session, WebKitWebView* view, WebKitUserContentManager* manager, std::string token,
               Hooks hooks)
    : view_(view), manager_(manager), session_(&session), token_(std::move(token)), hooks_(std::move(hooks)) {
  const std::string source = bridge_script(token_);
  const std::string allow = std::string(APP_PREFIX) + "*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, HANDLER_NAME, nullptr);
  handler_id_ = g_signal_connect(manager_, "script-message-with-reply-received::kestrova",
                                 G_CALLBACK(&Bridge::on_message), this);
}

Bridge::~Bridge() {
  if (handler_id_) g_signal_handler_disconnect(manager_, handler_id_);
}

void Bridge::detach() {
  view_ = nullptr;
  listeners_.clear();
}

bool Bridge::page_is_ours() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && std::string_view(uri).starts_with(APP_PREFIX);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(message, reply);
  return TRUE;
}

void Bridge::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::optional<std::string> token, name, args;
  if (jsc_value_is_array(message)) {
    token = string_at(message, 0);
    name = string_at(message, 1);
    args = string_at(message, 2);
  }
  if (!token || !name || !args || !same_secret(*token, token_) || !page_is_ours()) {
    spdlog::warn("refused a call from a page that is not the application's own");
    webkit_script_message_reply_return_error_message(reply, REFUSED);
    return;
  }

  auto call = pending_call(reply);
  if (system::is_updater_call(*name)) {
    ipc::Reply answer = reply_through_main_thread(std::move(call), {});
    system::updater_call(*session_, *name, std::move(*args), answer);
    return;
  }
  if (name->starts_with("plugin:")) {
    // Answered here, on the GTK thread, through the dispatcher's boundary for calls outside the table.
    ipc::dispatch_call({*name, ipc::OffTableCall::Where::Caller, nullptr}, std::move(*args),
                  [this](const ipc::CallArgs& call_args) { return plugin_call(call_args); },
                  [call](Answer a) { call->answer(a); });
    return;
  }
  std::function<void(const Answer&)> observe;
  if (hooks_.answered) {
    observe = [hook = hooks_.answered, name = *name, args = *args](const Answer& a) { hook(name, args, a); };
  }
  invoke(*session_, std::move(*name), std::move(*args), reply_through_main_thread(std::move(call), std::move(observe)));
}

Answer Bridge::plugin_call(const ipc::CallArgs& args) {
  const std::string_view name = args.call();
  if (name == "plugin:app|version") return Answer{true, json_string(VERSION)};

  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    auto event = args.text("event");
    if (!event) return fail(event.error());
    if (!valid_event_name(*event)) {
      return fail(ipc::invalid_args("event", name,
                               "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    const bool listen = name == "plugin:event|listen";
    auto id = args.u32(listen ? "handler" : "eventId");
    if (!id) return fail(id.error());
    if (listen) {
      listeners_[*event].insert(*id);
      return Answer{true, std::to_string(*id)};
    }
    if (auto it = listeners_.find(*event); it != listeners_.end()) {
      it->second.erase(*id);
      if (it->second.empty()) listeners_.erase(it);
    }
    return Answer{true, "null"};
  }

  if (name == "plugin:preview|surface" && hooks_.preview_surface) return hooks_.preview_surface(args);

  if (name == "plugin:process|restart") {
    // From the main loop, after this answer has gone out.
    if (hooks_.restart) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(hooks_.restart),
          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    return Answer{true, "null"};
  }
  return fail(ipc::command_not_found(name));
}

bool Bridge::emit(std::string_view event, std::string_view payload_json) {
  if (!view_) return false;
  if (!page_is_ours()) return true;
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty()) return true;
  std::string script = "window.__kestrovaDeliver&&window.__kestrovaDeliver(";
  script += json_string(event);
  script += ',';
  script += payload_json.empty() ? "null" : payload_json;
  script += ')';
  spdlog::debug("event {} to the page", event);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace kestrova::window
