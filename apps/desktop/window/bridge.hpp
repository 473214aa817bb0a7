#pragma once
// The IPC bridge between the page of the window "main" and the command dispatcher.
//
// The page calls `window.kestrova.invoke(name, args)` (a promise) and `window.kestrova.listen(event,
// handler)` (a promise of an unlisten function). Both are installed by a user script, before any page script
// runs, into the application's own pages only (kestrova://app/). Every call travels through one WebKit script
// message handler with reply and carries a secret made at start-up that only that script knows; a call
// without it, or arriving while the view shows anything but the application's own page, never reaches a
// command.
//
// Calls named "plugin:..." are the window shell's own and are answered here: event listen and unlisten, the
// application version, the process restart, the live picture's layout. Every other call goes to the dispatcher, whose answer may come
// from any thread; it is moved to the GTK thread before WebKit is touched. Answers go back as the text of the
// reply's error message, which the page script reads as the call's outcome: no JavaScript value or context of
// WebKit's is kept once the message handler has returned (see bridge.cpp for why).
//
// Threads: everything here runs on the GTK main thread.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "ipc/dispatcher.hpp"

namespace kestrova::window {

class Bridge {
 public:
  struct Hooks {
    // "plugin:process|restart" was answered; the process should start afresh.
    std::function<void()> restart;
    // A call to the dispatcher was answered: its name, its arguments and the answer.
    std::function<void(const std::string& name, const std::string& args_json, const Answer& answer)> answered;
    // "plugin:preview|surface": the page's layout for the live picture the window paints; unset, the call
    // is not found (the page then shows the pictures itself).
    std::function<Answer(const ipc::CallArgs& args)> preview_surface;
  };

  // Installs the page script (with `token` in it) and the message handler on `manager`, the content manager
  // of `view`. The bridge must outlive neither. Calls are dispatched against `session`, which outlives the
  // bridge (the program's registered session).
  Bridge(AppSession& session, WebKitWebView* view, WebKitUserContentManager* manager, std::string token,
         Hooks hooks);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Sends an event to every listener of `event` in the page. False when no page can be reached (the view is
  // gone); an event nobody listens to is delivered to no one, which counts as sent.
  bool emit(std::string_view event, std::string_view payload_json);

  // Forgets the listeners of the page that was shown before a navigation.
  void forget_listeners() { listeners_.clear(); }

  // True when the view shows one of the application's own pages.
  [[nodiscard]] bool page_is_ours() const;

  // Drops the view: later calls are refused and events go nowhere. Called when the window goes away.
  void detach();

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  Answer plugin_call(const ipc::CallArgs& args);

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  gulong handler_id_ = 0;
  AppSession* session_;
  std::string token_;
  Hooks hooks_;
  std::map<std::string, std::set<std::uint32_t>, std::less<>> listeners_;
};

// The page script with `token` put in: the source stored in the program's resources.
std::string bridge_script(std::string_view token);

}  // namespace kestrova::window
