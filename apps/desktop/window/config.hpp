#pragma once
// The application's fixed configuration, as the window shell is given it at build time.

#include <string_view>

#ifndef KESTROVA_VERSION
#error "KESTROVA_VERSION must be defined by the build"
#endif

namespace kestrova::window {

inline constexpr std::string_view PRODUCT_NAME = "Kestrova";
inline constexpr std::string_view VERSION = KESTROVA_VERSION;
// The application identifier: the D-Bus name of the running instance and the name of its desktop entry.
inline constexpr const char* APP_ID = "io.kestrova.Kestrova";

// The one window.
inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr const char* MAIN_TITLE = "Kestrova";
inline constexpr int MAIN_WIDTH = 1280;
inline constexpr int MAIN_HEIGHT = 820;

// The application's own URI scheme: the front end under kestrova://app/, local files of the asset scope under
// kestrova://asset/<percent-encoded absolute path>.
inline constexpr const char* SCHEME = "kestrova";
inline constexpr std::string_view APP_PREFIX = "kestrova://app/";
inline constexpr std::string_view ASSET_PREFIX = "kestrova://asset/";
inline constexpr const char* START_PAGE = "kestrova://app/index.html";

// Where the build puts the embedded files (GResource paths).
inline constexpr std::string_view WEB_RESOURCES = "/io/kestrova/web";
inline constexpr const char* BRIDGE_SCRIPT = "/io/kestrova/shell/bridge.js";
inline constexpr const char* ICON_NORMAL = "/io/kestrova/shell/icons/kestrova-128.png";
inline constexpr const char* ICON_DOUBLE = "/io/kestrova/shell/icons/kestrova-128@2x.png";

// The stack of the thread that builds the generated application context.
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

}  // namespace kestrova::window
