/*
 * Builds the application's menu bar and registers one action per item on the GtkApplication. The
 * handlers move into a heap Installed record that is attached to the application, so it is
 * destroyed with it. Every action's activate callback gets that record as user data and forwards
 * to the matching handler, doing nothing when the handler is unset. The six edit actions share one
 * callback, which finds its WebKit editing command by looking up the activated action's name in
 * EDIT_ITEMS.
 */
#include "menu.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <utility>

#include "window_errors.hpp"

namespace kestrova::window {
namespace {

// action is the bare action name that the menu targets as "app.<action>"; command is the WebKit
// editing command string handed to handlers.edit.
struct EditItem {
  const char* action;
  const char* label;
  const char* command;
};

// Both the registration loop and the shared edit callback read this table, so each action here
// must match an "app.<action>" target in the Edit menu built below.
constexpr std::array<EditItem, 6> EDIT_ITEMS{{
    {"undo", "Undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", "Redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", "Cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", "Copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
}};

// The handlers live as long as the application (they are attached to it).
struct Installed {
  MenuHandlers handlers;
};

// The action map takes its own reference, so dropping ours leaves the action alive as long as the
// application holds it.
void add_action(GtkApplication* app, const char* name, GCallback callback, gpointer data) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_simple_action_set_enabled(action, TRUE);
  g_signal_connect(action, "activate", callback, data);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

// Each pair is (label, detailed action name); the caller owns the returned menu and must unref it.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

}  // namespace

// Fails only for a null application; past that check every step completes.
std::expected<void, std::string> install_app_menu(GtkApplication* app, MenuHandlers handlers) {
  if (!app) return window_refusal(WindowError::NoApplication);
  auto* installed = new Installed{std::move(handlers)};
  g_object_set_data_full(G_OBJECT(app), "kestrova-app-menu", installed,
                         [](gpointer data) { delete static_cast<Installed*>(data); });

  add_action(app, "check-update", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
               auto* self = static_cast<Installed*>(data);
               if (self->handlers.check_update) self->handlers.check_update();
             }),
             installed);
  add_action(app, "quit", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
               auto* self = static_cast<Installed*>(data);
               if (self->handlers.quit) self->handlers.quit();
             }),
             installed);
  for (const EditItem& item : EDIT_ITEMS) {
    // The activated action's name picks its editing command.
    add_action(app, item.action, G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                 auto* self = static_cast<Installed*>(data);
                 const char* name = g_action_get_name(G_ACTION(action));
                 for (const EditItem& it : EDIT_ITEMS) {
                   if (g_strcmp0(it.action, name) == 0 && self->handlers.edit)
                     self->handlers.edit(it.command);
                 }
               }),
               installed);
  }
  // Only Quit gets a keyboard shortcut here; on Linux, <Primary> is Ctrl.
  const char* quit_accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_accels);

  // Putting the two items in separate sections is what draws the separator between them.
  GMenu* kestrova = g_menu_new();
  GMenu* updates = section({{"Check for updates", "app.check-update"}});
  GMenu* quitting = section({{"Quit Kestrova", "app.quit"}});
  g_menu_append_section(kestrova, nullptr, G_MENU_MODEL(updates));
  g_menu_append_section(kestrova, nullptr, G_MENU_MODEL(quitting));

  GMenu* edit = g_menu_new();
  GMenu* history = section({{"Undo", "app.undo"}, {"Redo", "app.redo"}});
  GMenu* clipboard = section(
      {{"Cut", "app.cut"}, {"Copy", "app.copy"}, {"Paste", "app.paste"}, {"Select All", "app.select-all"}});
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(clipboard));

  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, "Kestrova", G_MENU_MODEL(kestrova));
  g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));

  // The parent menus and the menubar hold their own references to these models, so the builder's
  // references can be released.
  for (GMenu* m : {updates, quitting, kestrova, history, clipboard, edit, bar}) g_object_unref(m);
  return {};
}

}  // namespace kestrova::window
