#pragma once
// Environment variables.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::sys {

// Variables whose names start with this hold credentials (the S3 keys): they are kept out of the
// environment of every child process.
inline constexpr std::string_view SECRET_ENV_PREFIX = "KESTROVA_S3_";

// The variable's value: nullopt when absent, "" when present but empty. A variable that
// withhold_secret_env() took out of the environment is still answered (a value set since wins). Like
// getenv, this races with a concurrent change of the environment (ScopedEnv belongs in tests, before
// threads start).
std::optional<std::string> env_var(const char* name);

// Moves every variable named with SECRET_ENV_PREFIX out of this process's environment into a private
// store that env_var reads, so that no child started by anyone in the process (libraries included, which
// spawn with the process's own environment) inherits them. Call it at start-up, before other threads run.
void withhold_secret_env();

// The per-user root that holds the settings folder ".kestrova": $KESTROVA_HOME, else $HOME, else ".".
// A variable that is unset or not valid UTF-8 is passed over.
std::filesystem::path settings_home();

// The name of the settings folder below the settings home.
inline constexpr std::string_view SETTINGS_FOLDER_NAME = ".kestrova";

// The settings folder below `home`, and below settings_home().
inline std::filesystem::path settings_folder(const std::filesystem::path& home) { return home / SETTINGS_FOLDER_NAME; }
std::filesystem::path settings_folder();

// Sets and unsets variables for a scope and puts every touched variable back as it was on destruction.
// For tests: changing the environment is not thread-safe.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  ScopedEnv& set(const std::string& name, std::string_view value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kestro::sys
