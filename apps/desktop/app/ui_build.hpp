#pragma once
// `ui-build-error.json` in the settings folder: left there by the front end's build when it fails, read
// (never written) for the "UI build failed" banner.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kestro/json/record.hpp"

namespace kestrova::app {

inline constexpr std::string_view UI_BUILD_ERROR_FILE_NAME = "ui-build-error.json";

struct UiBuildError {
  std::string file;
  std::uint32_t line = 0;
  std::string message;

  bool operator==(const UiBuildError&) const = default;

  static constexpr std::string_view json_name = "UiBuildError";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("file", &UiBuildError::file), defaulted("line", &UiBuildError::line),
                      defaulted("message", &UiBuildError::message)};
  }
};

// The build error of the root's settings folder, with the file trimmed and the message cut to one line; none
// when the file is missing or invalid, or names no file or line 0.
std::optional<UiBuildError> read_ui_build_error(const std::filesystem::path& root);

}  // namespace kestrova::app
