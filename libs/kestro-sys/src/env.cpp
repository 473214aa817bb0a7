/*
 * Reads environment variables, falling back to a process-wide store of secret values that
 * withhold_secret_env has taken out of the real environment, so they no longer appear in environ
 * while env_var still finds them. env_text narrows env_var to values that are valid UTF-8.
 * ScopedEnv records the value each variable had before its first change and puts them back on
 * destruction.
 */
#include "kestro/sys/env.hpp"

#include "kestro/json/text.hpp"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

extern char** environ;

namespace kestro::sys {

std::filesystem::path settings_home() {
  // The first of the two names whose value is valid UTF-8 wins; with neither, the home is the
  // working folder ".".
  for (const char* name : {"KESTROVA_HOME", "HOME"}) {
    if (auto v = env_text(name)) return std::filesystem::path(*v);
  }
  return std::filesystem::path(".");
}

std::filesystem::path settings_folder() { return settings_folder(settings_home()); }

namespace {

struct Withheld {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> values;
};

Withheld& withheld() {
  static Withheld* store = new Withheld;  // never destroyed: read by threads that may outlive main
  return *store;
}

}  // namespace

bool is_secret_env(std::string_view name_or_entry) {
  // Takes a bare name or a "NAME=value" entry: without '=', find answers npos and substr keeps the
  // whole text.
  const std::string_view name = name_or_entry.substr(0, name_or_entry.find('='));
  for (const std::string_view prefix : SECRET_ENV_PREFIXES) {
    if (name.starts_with(prefix)) return true;
  }
  return std::find(std::begin(SECRET_ENV_NAMES), std::end(SECRET_ENV_NAMES), name) != std::end(SECRET_ENV_NAMES);
}

std::optional<std::string> env_var(const char* name) {
  // The live environment is checked before the withheld copies, so a value set again after
  // withholding is the one answered.
  if (const char* value = ::getenv(name)) return std::string(value);
  Withheld& store = withheld();
  std::lock_guard lock(store.mutex);
  for (const auto& [key, value] : store.values) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_var(name);
  if (!value || !kestro::json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

void withhold_secret_env() {
  std::vector<std::pair<std::string, std::string>> found;
  // Entries are gathered before any unsetenv, which could change the array being walked.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!is_secret_env(entry)) continue;
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    found.emplace_back(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
  }
  Withheld& store = withheld();
  std::lock_guard lock(store.mutex);
  for (auto& [key, value] : found) {
    ::unsetenv(key.c_str());
    // Withholding the same name again replaces its earlier value instead of keeping two.
    std::erase_if(store.values, [&](const auto& kept) { return kept.first == key; });
    store.values.emplace_back(std::move(key), std::move(value));
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string& name) {
  const bool seen =
      std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
  // Only the first change of a name records its prior value, so two set calls on one name still
  // restore the original.
  if (!seen) saved_.emplace_back(name, env_var(name.c_str()));
}

ScopedEnv& ScopedEnv::set(const std::string& name, std::string_view value) {
  remember(name);
  ::setenv(name.c_str(), std::string(value).c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

}  // namespace kestro::sys
