#include "library/library_commands.hpp"

#include "app/session.hpp"
#include "library/media_server.hpp"

namespace kestrova::shell {

std::vector<kestro::project::Category> list_categories(AppSession& session) {
  return kestro::project::load_categories(library_of(session));
}

std::expected<std::string, std::string> take_media_url(AppSession& session, std::string_view path) {
  return take_media_url(library_of(session), path);
}

}  // namespace kestrova::shell
