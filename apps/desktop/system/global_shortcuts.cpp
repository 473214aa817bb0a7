/*
 * Turns accelerator texts into X modifier masks and key symbols, holds passive grabs on the root
 * window for them, and reports matching key events to the registered handlers. parse_hotkey yields
 * the HotKey that register_hotkey grabs on every key code of its symbol, under four lock variants.
 * The thread started by connect runs State::run, and handle() picks the registration by key code
 * and modifiers. The caller threads and the event thread share the registrations vector under
 * State::mutex. The eventfd wakes that thread whenever xcb may have queued events without the
 * socket turning readable.
 */
#include "system/global_shortcuts.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "system/system_errors.hpp"

namespace kestrova::system {
namespace {

// The modifiers compared with a registered chord. Lock and Mod2 are left out, so CapsLock (and
// NumLock, where it is Mod2) does not change the comparison for events that the lock-variant grabs
// deliver.
constexpr std::uint16_t CHORD_MODIFIERS =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
// The X protocol's BadAccess error code, which a grab request gets when another client already
// holds that key and modifier combination.
constexpr std::uint8_t X_BAD_ACCESS = 10;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An exact match on the whole lowered name. Several names share a mask: "cmdorctrl" and "ctrl"
// both give Control, and "meta" and "cmd" both give Mod4.
std::optional<std::uint16_t> modifier_of(const std::string& name) {
  static const std::pair<const char*, std::uint16_t> MODIFIERS[] = {
      {"commandorcontrol", XCB_MOD_MASK_CONTROL},
      {"cmdorctrl", XCB_MOD_MASK_CONTROL},
      {"commandorctrl", XCB_MOD_MASK_CONTROL},
      {"cmdorcontrol", XCB_MOD_MASK_CONTROL},
      {"control", XCB_MOD_MASK_CONTROL},
      {"ctrl", XCB_MOD_MASK_CONTROL},
      {"shift", XCB_MOD_MASK_SHIFT},
      {"alt", XCB_MOD_MASK_1},
      {"option", XCB_MOD_MASK_1},
      {"altgr", XCB_MOD_MASK_5},
      {"super", XCB_MOD_MASK_4},
      {"meta", XCB_MOD_MASK_4},
      {"command", XCB_MOD_MASK_4},
      {"cmd", XCB_MOD_MASK_4},
  };
  for (const auto& [text, mask] : MODIFIERS) {
    if (name == text) return mask;
  }
  return std::nullopt;
}

// A one-character token is used as it is. Both cases of a letter give the lower-case symbol, so
// "R" and "r" both give XK_r, and punctuation comes from the table below. Longer tokens are
// lowered first.
std::optional<std::uint32_t> keysym_of(std::string_view token) {
  if (token.size() == 1) {
    const char c = token[0];
    if (c >= 'a' && c <= 'z') return XK_a + (c - 'a');
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
    static const std::pair<char, std::uint32_t> PUNCTUATION[] = {
        {'[', XK_bracketleft}, {']', XK_bracketright}, {'-', XK_minus},      {'=', XK_equal},
        {',', XK_comma},       {'.', XK_period},       {'/', XK_slash},      {';', XK_semicolon},
        {'\'', XK_apostrophe}, {'`', XK_grave},        {'\\', XK_backslash},
    };
    for (const auto& [ch, sym] : PUNCTUATION) {
      if (c == ch) return sym;
    }
    return std::nullopt;
  }
  const std::string name = ascii_lower(token);
  if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z')
    return XK_a + (name[3] - 'a');
  if (name.size() == 6 && name.starts_with("digit") && name[5] >= '0' && name[5] <= '9') {
    return XK_0 + (name[5] - '0');
  }
  // This branch takes "f" followed by one or two digits. "F12" gives n = 12 and so XK_F1 + 11.
  // "f0", "f25" and a leading zero as in "f07" are refused.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && !(name.size() == 3 && name[1] == '0')) return XK_F1 + (n - 1);
    return std::nullopt;
  }
  static const std::pair<const char*, std::uint32_t> NAMED[] = {
      {"space", XK_space},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"tab", XK_Tab},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
      {"arrowright", XK_Right},
      {"plus", XK_plus},
      {"minus", XK_minus},
  };
  for (const auto& [text, sym] : NAMED) {
    if (name == text) return sym;
  }
  return std::nullopt;
}

// One grabbed chord: the key codes that produce its symbol, and the handler. The handler sits
// behind a shared pointer, so handle() can copy it out under the mutex and call it after
// unlocking, even if unregister_all clears the vector meanwhile.
struct Registration {
  HotKey key;
  std::vector<xcb_keycode_t> keycodes;
  std::shared_ptr<const ShortcutHandler> handler;
  bool held = false;  // pressed and not yet released: a repeated press is not a new one
};

}  // namespace

// Splits on "+" and sorts each piece into modifier or key. Order is free, so "R+Ctrl" parses like
// "Ctrl+R". A leading, trailing or doubled "+" yields an empty piece and is refused, as is a
// second key such as "A+B".
std::expected<HotKey, std::string> parse_hotkey(std::string_view chord) {
  HotKey key;
  bool have_key = false;
  std::string_view rest = chord;
  while (true) {
    const auto plus = rest.find('+');
    const std::string_view token = rest.substr(0, plus);
    if (token.empty()) return system_refusal(SystemError::ChordEmptyPart, chord);
    // Modifiers combine by OR, so naming one twice, as in "Ctrl+Control+S", is the same as naming
    // it once.
    if (auto mask = modifier_of(ascii_lower(token))) {
      key.modifiers |= *mask;
    } else if (auto sym = keysym_of(token)) {
      if (have_key) return system_refusal(SystemError::ChordTwoKeys, chord);
      key.keysym = *sym;
      have_key = true;
    } else {
      return system_refusal(SystemError::ChordUnknownKey, chord, token);
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!have_key) return system_refusal(SystemError::ChordNoKey, chord);
  return key;
}

// Shared by the public object and the event thread, which holds a raw pointer to it. The object
// owns it and, except when destroyed from its own handler, keeps it until that thread has been
// joined.
struct GlobalShortcuts::State {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;  // guards `registrations`
  std::vector<Registration> registrations;

  ~State() {
    if (conn != nullptr) xcb_disconnect(conn);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Adds one to the eventfd counter so that poll() in run() returns at once. The write's result is
  // unused, since run() only needs the wake-up.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // The modifier bit that NumLock sets on this server (usually Mod2), or 0 when no key gives NumLock.
  std::uint16_t numlock_mask() const {
    // Finds the key codes that give XK_Num_Lock, then scans the server's modifier map (8 rows of
    // keycodes_per_modifier codes each) for the first row holding one of them. Row 4, Mod2, gives
    // 1 << 4 = 0x10.
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn);
    if (syms == nullptr) return 0;
    xcb_keycode_t* numlock = xcb_key_symbols_get_keycode(syms, XK_Num_Lock);
    xcb_key_symbols_free(syms);
    if (numlock == nullptr) return 0;
    std::uint16_t mask = 0;
    auto cookie = xcb_get_modifier_mapping(conn);
    if (xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(conn, cookie, nullptr)) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
      const int per = reply->keycodes_per_modifier;
      for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int i = 0; i < per; ++i) {
          const xcb_keycode_t code = codes[mod * per + i];
          if (code == XCB_NO_SYMBOL) continue;
          for (const xcb_keycode_t* n = numlock; *n != XCB_NO_SYMBOL; ++n) {
            if (*n == code) mask = static_cast<std::uint16_t>(1u << mod);
          }
        }
      }
      std::free(reply);
    }
    std::free(numlock);
    return mask;
  }

  // One round trip: the server has carried out every request sent before, so that another client may grab
  // what was given up the moment this returns.
  void sync() const { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

  // The four states each chord is grabbed under, since X matches a passive grab's modifiers
  // exactly. When no key gives NumLock, num is 0 and the last two entries repeat the first two.
  std::array<std::uint16_t, 4> lock_variants() const {
    const std::uint16_t num = numlock_mask();
    return {0, XCB_MOD_MASK_LOCK, num, static_cast<std::uint16_t>(num | XCB_MOD_MASK_LOCK)};
  }

  void ungrab(const Registration& r, const std::array<std::uint16_t, 4>& variants) const {
    for (xcb_keycode_t code : r.keycodes) {
      for (std::uint16_t v : variants) xcb_ungrab_key(conn, code, root, r.key.modifiers | v);
    }
  }

  // The event thread: reads key events until stopped or the connection breaks.
  void run() {
    const int xfd = xcb_get_file_descriptor(conn);
    while (!stopping.load()) {
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // Events may wait in xcb's queue without the socket being readable (a reply read by another thread
      // brought them in), so the queue is drained after every wake-up, and the wait is short.
      ::poll(fds, 2, 250);
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
      }
      // handle() may answer an event it looked ahead at: that one is handled next, before reading on.
      xcb_generic_event_t* event = nullptr;
      while (!stopping.load()) {
        if (event == nullptr) event = xcb_poll_for_event(conn);
        if (event == nullptr) break;
        event = handle(event);
      }
      // The inner loop can stop on `stopping` while holding a looked-ahead event, which is freed
      // here. std::free of nullptr does nothing.
      std::free(event);
      if (xcb_connection_has_error(conn) != 0) return;
    }
  }

  // Handles one event; answers the next event to handle when it had to look ahead (else nullptr).
  xcb_generic_event_t* handle(xcb_generic_event_t* event) {
    // The high bit marks an event sent by another client. Masking it off treats such key events
    // like real ones.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
      std::free(event);
      return nullptr;
    }
    const auto* key_event = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const xcb_keycode_t code = key_event->detail;
    const std::uint16_t mods = key_event->state & CHORD_MODIFIERS;
    xcb_generic_event_t* next = nullptr;
    KeyState state = type == XCB_KEY_PRESS ? KeyState::Pressed : KeyState::Released;
    if (state == KeyState::Released) {
      // The server's key repeat sends a release and a press with the same time: not a real release.
      next = xcb_poll_for_queued_event(conn);
      if (next != nullptr && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* again = reinterpret_cast<const xcb_key_press_event_t*>(next);
        if (again->detail == code && again->time == key_event->time) {
          std::free(next);
          std::free(event);
          return nullptr;
        }
      }
    }
    std::free(event);

    // At most one registration acts per event. A press needs exactly the chord's modifiers, so
    // "Ctrl+R" and "Ctrl+Shift+R" on the same key stay apart. A release goes to whichever held
    // registration uses that key code.
    std::shared_ptr<const ShortcutHandler> handler;
    HotKey key;
    {
      std::lock_guard lock(mutex);
      for (Registration& r : registrations) {
        if (std::find(r.keycodes.begin(), r.keycodes.end(), code) == r.keycodes.end()) continue;
        if (state == KeyState::Pressed) {
          if (r.key.modifiers != mods) continue;
          if (r.held) break;  // a repeat while held
          r.held = true;
        } else {
          // The release of a pressed chord's key, whatever modifiers are still down by then (they may have
          // been let go first).
          if (!r.held) continue;
          r.held = false;
        }
        handler = r.handler;
        key = r.key;
        break;
      }
    }
    if (handler) (*handler)(key, state);
    return next;
  }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> GlobalShortcuts::connect(
    const std::string& display) {
  auto state = std::make_unique<State>();
  int screen_number = 0;
  // With an empty name, xcb reads $DISPLAY itself. xcb_connect returns a connection object even on
  // failure, and State's destructor disconnects it when this returns the error.
  state->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (const int error = xcb_connection_has_error(state->conn); error != 0) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    return system_refusal(SystemError::XCannotConnect, name != nullptr ? name : "", std::to_string(error));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(state->conn));
  // screen_number is the default screen taken from the display name. The iterator walks to it, and
  // a number past the last screen is refused.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0)
    return system_refusal(SystemError::XNoScreen);
  state->root = it.data->root;
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0)
    return system_refusal(SystemError::XNoEventDescriptor);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(state)));
}

GlobalShortcuts::~GlobalShortcuts() {
  if (!state_) return;
  // The grabs are released first, while the thread still runs. Then `stopping` is set and the
  // eventfd written, so the thread's poll() returns without waiting out its 250 ms.
  unregister_all();
  state_->stopping.store(true);
  state_->wake();
  if (state_->thread.joinable()) {
    if (state_->thread.get_id() == std::this_thread::get_id()) {
      state_->thread
          .detach();  // destroyed from its own handler: the thread ends on its next look at `stopping`
      (void)state_.release();  // and its state must outlive it
      return;
    }
    state_->thread.join();
  }
}

std::expected<void, std::string> GlobalShortcuts::register_hotkey(std::string_view chord, const HotKey& key,
                                                                  ShortcutHandler handler) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // Refuses a chord this process already holds, comparing modifiers and key symbol. The mutex
  // stays held for the whole call, including the X round trips below.
  for (const Registration& r : s.registrations) {
    if (r.key == key) return system_refusal(SystemError::ShortcutTaken, chord);
  }

  Registration registration;
  registration.key = key;
  registration.handler = std::make_shared<const ShortcutHandler>(std::move(handler));
  // Each key code that gives the symbol is collected once, so a symbol found on two keys is
  // grabbed on both. If the symbol table cannot be made, the list stays empty and the key counts
  // as absent.
  if (xcb_key_symbols_t* syms = xcb_key_symbols_alloc(s.conn)) {
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, key.keysym)) {
      for (const xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) {
        if (std::find(registration.keycodes.begin(), registration.keycodes.end(), *c) ==
            registration.keycodes.end()) {
          registration.keycodes.push_back(*c);
        }
      }
      std::free(codes);
    }
    xcb_key_symbols_free(syms);
  }
  if (registration.keycodes.empty()) {
    return system_refusal(SystemError::KeyNotOnKeyboard, chord);
  }

  // Every grab request is sent before any is checked, so the replies come back as one batch: one
  // key code gives 4 requests, two give 8. Only the first error's code is kept for the message.
  const auto variants = s.lock_variants();
  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t code : registration.keycodes) {
    for (std::uint16_t v : variants) {
      cookies.push_back(xcb_grab_key_checked(s.conn, 1, s.root, key.modifiers | v, code, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
    }
  }
  std::uint8_t failure = 0;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(s.conn, cookie)) {
      if (failure == 0) failure = error->error_code;
      std::free(error);
    }
  }
  s.wake();  // replies read here may have brought key events into xcb's queue
  if (failure != 0) {
    s.ungrab(registration, variants);  // gives up the variants that were granted; another client's stay
    s.sync();
    if (failure == X_BAD_ACCESS)
      return system_refusal(SystemError::ShortcutHeldElsewhere, chord);
    return system_refusal(SystemError::ShortcutNotGrabbed, chord, std::to_string(failure));
  }
  s.registrations.push_back(std::move(registration));
  return {};
}

void GlobalShortcuts::unregister_all() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.registrations.empty()) return;
  const auto variants = s.lock_variants();
  for (const Registration& r : s.registrations) s.ungrab(r, variants);
  s.registrations.clear();
  // This round trip may read events into xcb's queue, which is why the wake-up follows.
  s.sync();
  s.wake();
}

bool GlobalShortcuts::is_registered(const HotKey& key) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->registrations.begin(), state_->registrations.end(),
                     [&](const Registration& r) { return r.key == key; });
}

}  // namespace kestrova::system
