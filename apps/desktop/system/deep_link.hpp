#pragma once
// The deep-link facility: links of the application's URL scheme ("reelharbor:") reach the one running process
// and its link handler.
//
// A link arrives on the command line of a launch (the desktop entry's "Exec=kestrova-desktop %u" with
// "MimeType=x-scheme-handler/reelharbor;"). The first process of the session owns the bus name
// LINK_BUS_NAME on the D-Bus session bus and serves the method Open(as links) on its own thread; a later
// launch with links hands them to it over the bus and exits at once. The links of the first launch itself
// are delivered locally. Links go to the program's session, which keeps its handler and the links that
// arrive before a handler is registered (session/link_state.hpp); links that arrive before the session
// exists wait in the service.
//
// The bus name can be owned once on the bus, so one process, and in it one service, serves the links: the
// service is started by main before the session exists, kept by start-up and handed the session once it is
// registered (`serve_links`).
//
// The bus name is the application identifier with ".Links" added, so it never competes with the name the
// window toolkit's own single-instance logic owns.
//
// Threads: the handler runs on the thread that delivered the links: the bus service's thread for links of
// another launch, a worker of the blocking pool for links that waited for the handler. It may block (the
// sign-in handler talks to the web service); links are handled one delivery at a time.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_fwd.hpp"
#include "session/link_state.hpp"

namespace kestrova::system {

inline constexpr std::string_view LINK_SCHEME = "reelharbor";
inline constexpr const char* LINK_BUS_NAME = "io.kestrova.Kestrova.Links";
inline constexpr const char* LINK_OBJECT_PATH = "/io/kestrova/Kestrova/Links";
inline constexpr const char* LINK_INTERFACE = "io.kestrova.Kestrova.Links";

using session::DeepLinkHandler;

// Registers the session's one handler. Links delivered to the session before are handed to it on the
// blocking pool, in order, while the session lives.
void set_deep_link_handler(AppSession& session, DeepLinkHandler handler);

// Hands `links` to the session's handler on the calling thread, or keeps them in the session until one is
// registered. Any thread.
void deliver_deep_links(AppSession& session, std::vector<std::string> links);

// The arguments of a launch that are links of the scheme ("reelharbor:", ASCII case ignored), in order.
std::vector<std::string> deep_links_in_arguments(int argc, char** argv);

// Serves Open(as) under LINK_BUS_NAME on a thread of its own while it lives; every call is answered at once
// and its links then go to deliver_deep_links of the session the service delivers to, on that thread, or wait
// in the service until it is given one.
class LinkService {
 public:
  enum class Refusal { NameTaken, NoBus };
  struct Error {
    Refusal refusal;
    std::string text;
  };
  // Connects to the bus at `bus_address` (the session bus when empty) and takes the name. NameTaken: another
  // process serves links already.
  static std::expected<std::unique_ptr<LinkService>, Error> start(const std::string& bus_address = {});

  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;
  // Gives the name up and stops the thread (after a delivery in progress).
  ~LinkService();

  // From now on the links the service receives go to `session` while it lives (afterwards they are dropped),
  // the links it received before first, in order. Any thread.
  void deliver_to(AppSession& session);

  struct State;

 private:
  explicit LinkService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Calls Open(links) on the process that owns LINK_BUS_NAME, waiting at most 5 seconds. Errors: no bus, nobody
// owns the name, the call failed; the text says which.
std::expected<void, std::string> send_links_to_running_instance(const std::vector<std::string>& links,
                                                                const std::string& bus_address = {});

// What start-up's single-instance step leaves to a launch that goes on: the link service it runs (none when
// another process serves links or there is no bus) and the links of its own command line.
struct LaunchLinks {
  std::unique_ptr<LinkService> service;
  std::vector<std::string> links;
};

// Start-up's single-instance step, called by main before anything else: nothing when this launch handed its
// links to the running process and must now exit with status 0. Otherwise this process serves links from now
// on (when it could take the name); those links and the launch's own wait for `serve_links`.
std::optional<LaunchLinks> hand_off_to_running_instance(int argc, char** argv);

// Once the program's session is registered: the launch's own links, then every link its service received or
// receives, go to the session. `launch` is kept as long as links are to be served.
void serve_links(LaunchLinks& launch, AppSession& session);

}  // namespace kestrova::system
