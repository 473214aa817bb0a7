#include "kestro/sys/env.hpp"

#include "kestro/json/text.hpp"

#include <stdlib.h>

#include <algorithm>

namespace kestro::sys {

std::filesystem::path settings_home() {
  for (const char* name : {"KESTROVA_HOME", "HOME"}) {
    if (auto v = env_var(name); v && kestro::json::is_valid_utf8(*v)) return std::filesystem::path(*v);
  }
  return std::filesystem::path(".");
}

std::optional<std::string> env_var(const char* name) {
  if (const char* value = ::getenv(name)) return std::string(value);
  return std::nullopt;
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
