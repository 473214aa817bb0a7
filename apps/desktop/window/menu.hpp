#pragma once
// The application menu: "Kestrova" (Check for updates, a separator, Quit Kestrova) and "Edit" (Undo, Redo, a
// separator, Cut, Copy, Paste, Select All). The Edit items act on the web view of the window "main".
//
// Threads: installed and handled on the GTK main thread.

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>

namespace kestrova::window {

struct MenuHandlers {
  std::function<void()> check_update;                     // "Check for updates"
  std::function<void()> quit;                             // "Quit Kestrova": an exit request
  std::function<void(const char* editing_command)> edit;  // one of WebKit's editing commands
};

// Builds the menu bar, sets it as the application's menu (replacing any set before) and registers its
// actions. Answers the first failure's text.
std::expected<void, std::string> install_app_menu(GtkApplication* app, MenuHandlers handlers);

}  // namespace kestrova::window
