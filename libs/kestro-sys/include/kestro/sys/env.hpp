#pragma once
// Environment variables.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::sys {

// The variables that hold secrets, by the start of their names (the S3 keys, the X and YouTube credentials)
// and by whole name (the stream key, the xAI key, the LiveKit key pair): they are kept out of the
// environment of every child process; a child that needs one is handed it by name (`lk` its LiveKit pair).
inline constexpr std::string_view SECRET_ENV_PREFIXES[] = {"KESTROVA_S3_", "KESTROVA_X_", "KESTROVA_YOUTUBE_"};
inline constexpr std::string_view SECRET_ENV_NAMES[] = {"KESTROVA_STREAM_KEY", "XAI_API_KEY", "LIVEKIT_API_KEY",
                                                        "LIVEKIT_API_SECRET"};

// Whether a variable, named alone or as a "NAME=value" entry, holds a secret.
bool is_secret_env(std::string_view name_or_entry);

// The variable's value: nullopt when absent, "" when present but empty. A variable that
// withhold_secret_env() took out of the environment is still answered (a value set since wins). Like
// getenv, this races with a concurrent change of the environment (ScopedEnv belongs in tests, before
// threads start).
std::optional<std::string> env_var(const char* name);
// env_var's value when it is valid UTF-8; nullopt when absent or not UTF-8.
std::optional<std::string> env_text(const char* name);

// Moves every secret variable (is_secret_env) out of this process's environment into a private store that
// env_var reads, so that no child started by anyone in the process (libraries, the web engine's processes
// and shells included, which spawn with the process's own environment) inherits them. Call it at start-up,
// before other threads run.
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
  // One variable set for the scope.
  ScopedEnv(const std::string& name, std::string_view value) { set(name, value); }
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
