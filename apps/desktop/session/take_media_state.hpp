#pragma once
// What the session holds of the take media server (media_server/media_server.hpp): the server that plays its
// takes in the web view, its token, and the folder it serves from.
//
// Threads: any. Each part is held only for a copy, a comparison or a replacement; `server` also while the
// server is started. The server asks for `root` on its connections' threads; it is stopped before `root`
// goes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kestro/sys/guarded.hpp"

namespace kestrova::media_server {
class MediaServer;  // the loopback server and its threads; dropping it stops them
}  // namespace kestrova::media_server

namespace kestrova::session {

struct TakeMediaState {
  // The library folder of the last address handed out; none before the first.
  kestro::sys::Guarded<std::optional<std::filesystem::path>> root;
  // The access token every address carries: made on first use and the same for the life of the session.
  kestro::sys::Guarded<std::optional<std::string>> token;
  // Started on first use; runs as long as the session. Declared after `root`, so that it stops first.
  kestro::sys::Guarded<std::shared_ptr<media_server::MediaServer>> server;
};

}  // namespace kestrova::session
