#pragma once
// The session named without its definition, for headers whose operations take it by reference.

namespace kestrova::session {
struct AppSession;
}  // namespace kestrova::session

namespace kestrova {
// Every folder's operations take the session: it is named in kestrova as well.
using session::AppSession;
}  // namespace kestrova
