#pragma once
// What the session holds of its global shortcuts (system/shortcuts.hpp): the facility they are registered
// with. The facility's handlers keep a weak reference to the session, so the session owning the facility
// makes no cycle; dropping the session gives up its grabs and ends the facility's thread.
//
// Threads: any. `facility` is held only to connect it once or to copy the pointer, never while a chord is
// registered or a handler runs.

#include <memory>

#include "kestro/sys/guarded.hpp"

namespace kestrova::system {
class GlobalShortcuts;  // the X key grabs and the thread that reads their presses
}  // namespace kestrova::system

namespace kestrova::session {

struct ShortcutState {
  // Connected to the X display by the setup hook; none before that or without a display.
  kestro::sys::Guarded<std::shared_ptr<system::GlobalShortcuts>> facility;
};

}  // namespace kestrova::session
