#pragma once
// The session named without its definition, for headers whose operations take it by reference.

namespace kestrova::app {
struct AppSession;
}  // namespace kestrova::app

namespace kestrova {
// Every folder's operations take the session: it is named in kestrova as well.
using app::AppSession;
}  // namespace kestrova
