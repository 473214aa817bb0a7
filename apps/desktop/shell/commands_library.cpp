// Commands of the library area whose operations exist.

#include "handlers.hpp"
#include "kestrova/shell/session.hpp"

namespace kestrova::shell {

std::vector<kestro::project::Category> cmd_list_categories(const Context& ctx) {
  return kestro::project::load_categories(library_of(ctx.session()));
}

}  // namespace kestrova::shell
