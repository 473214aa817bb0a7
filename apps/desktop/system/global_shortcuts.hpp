#pragma once
// System-wide key chords on X11: passive key grabs on the root window over xcb, and one thread of their own
// that reads the server's key events and calls the handler of the chord.
//
// A chord is an accelerator text: modifier names and one key name joined by "+", for example
// "CommandOrControl+Shift+R" ("CommandOrControl" is the Control key here). Each chord is grabbed four times,
// with and without NumLock and CapsLock, so that it works whatever the lock keys show. A grab that the server
// refuses (another client holds the chord) is an error, and nothing of that chord stays grabbed.
//
// On a Wayland session the grabs reach only the X clients of XWayland: the chords work while an X window has
// the focus.
//
// Threads: every member may be called from any thread, the handlers too (apply_shortcuts runs from a command
// while a press is being handled). Handlers run on the facility's event thread, one at a time, with no lock
// of the facility held, so a handler may register or unregister chords.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::system {

// A parsed chord: X modifier mask bits and the key's symbol.
struct HotKey {
  std::uint16_t modifiers =
      0;                     // XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 (Alt) | _4 (Super)
  std::uint32_t keysym = 0;  // lower-case for letters
  bool operator==(const HotKey&) const = default;
};

// Parses an accelerator. Modifier names (ASCII case ignored): CommandOrControl, CmdOrCtrl, Control, Ctrl,
// Shift, Alt, Option, AltGr, Super, Meta, Command, Cmd. Keys: a letter, a digit, F1 to F24, Space, Enter,
// Return, Tab, Escape, Esc, Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right,
// ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Plus, Minus, the punctuation keys as their character
// ("[", "]", "-", "=", ",", ".", "/", ";", "'", "`", "\"), and KeyA to KeyZ, Digit0 to Digit9.
// Errors: "the shortcut {} has no key", "the shortcut {} has more than one key", "the shortcut {} has an
// empty part", "the shortcut {} has an unknown key: {}".
std::expected<HotKey, std::string> parse_hotkey(std::string_view chord);

enum class KeyState { Pressed, Released };

// Called for presses and releases of a registered chord (a held key repeats no press).
using ShortcutHandler = std::function<void(const HotKey& key, KeyState state)>;

class GlobalShortcuts {
 public:
  // Connects to the X server `display` (":N"; "" for $DISPLAY) and starts the event thread. Error: "no X
  // display to grab keys on: {}".
  static std::expected<std::unique_ptr<GlobalShortcuts>, std::string> connect(
      const std::string& display = {});

  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;
  // Gives up every grab, stops the event thread (waiting for a handler that is running) and disconnects.
  ~GlobalShortcuts();

  // Grabs `key` (all its lock variants, on every key code that gives its symbol) and keeps `handler` for it.
  // `chord` is the text the errors name. Errors: "the shortcut {} is held by another program", "the shortcut
  // {} is already registered", "the key of the shortcut {} is not on this keyboard", "could not register the
  // shortcut {}: X error {}".
  std::expected<void, std::string> register_hotkey(std::string_view chord, const HotKey& key,
                                                   ShortcutHandler handler);
  // Gives up every grab of this process and forgets the handlers.
  void unregister_all();
  [[nodiscard]] bool is_registered(const HotKey& key) const;

  struct State;

 private:
  explicit GlobalShortcuts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::system
