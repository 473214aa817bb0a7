#pragma once
// What the running children of this process (and theirs) were given in their environments: the tests that
// set every secret variable and look for them in each child's /proc/<pid>/environ while the program works.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/sys/env.hpp"
#include "kestro/sys/file.hpp"

namespace kestrova::testing {

// One value for every kind of secret variable the program reads.
inline const std::vector<std::pair<std::string, std::string>> SECRET_VARIABLES = {
    {"KESTROVA_S3_SECRET_ACCESS_KEY", "s3-secret-2c1d"},
    {"KESTROVA_X_ACCESS_TOKEN_SECRET", "x-token-secret-9a7e"},
    {"KESTROVA_YOUTUBE_REFRESH_TOKEN", "yt-refresh-5b3f"},
    {"XAI_API_KEY", "xai-key-77c0"},
    {"LIVEKIT_API_KEY", "lk-api-key-31aa"},
    {"LIVEKIT_API_SECRET", "lk-api-secret-0e42"},
};

struct ChildEnvironment {
  pid_t pid = 0;
  std::string name;  // the program's short name (comm)
  std::vector<std::string> entries;
};

// The living descendants of this process with their environments (a child not yet past its exec shows the
// environment it was forked with, which is this process's own).
inline std::vector<ChildEnvironment> descendant_environments() {
  namespace fs = std::filesystem;
  std::map<pid_t, std::pair<pid_t, std::string>> parents;  // pid -> (ppid, comm)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = kestro::sys::read_file(entry.path() / "stat");
    if (!stat) continue;
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat->size()) continue;
    std::istringstream rest(stat->substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (state == "Z") continue;
    parents[static_cast<pid_t>(std::stol(name))] = {ppid, stat->substr(open + 1, close - open - 1)};
  }
  std::vector<ChildEnvironment> found;
  const pid_t self = ::getpid();
  for (const auto& [pid, parent] : parents) {
    pid_t up = parent.first;
    for (int depth = 0; depth < 64 && up != self && up > 1; ++depth) {
      const auto it = parents.find(up);
      up = it == parents.end() ? 0 : it->second.first;
    }
    if (up != self) continue;
    ChildEnvironment child{pid, parent.second, {}};
    const auto raw = kestro::sys::read_file(fs::path("/proc") / std::to_string(pid) / "environ");
    if (!raw) continue;
    std::string_view rest = *raw;
    while (!rest.empty()) {
      const auto nul = rest.find('\0');
      child.entries.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
    found.push_back(std::move(child));
  }
  return found;
}

// "name[pid]: ENTRY" for every secret variable, or value of `values`, in a descendant's environment, but for
// the entries `allowed` in programs named in `allowed_programs`.
inline std::vector<std::string> secrets_in_children(const std::vector<std::string>& values,
                                                    const std::vector<std::string>& allowed_programs = {},
                                                    const std::vector<std::string>& allowed = {}) {
  const auto among = [](const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  std::vector<std::string> leaks;
  for (const ChildEnvironment& child : descendant_environments()) {
    for (const std::string& entry : child.entries) {
      if (among(allowed_programs, child.name) && among(allowed, entry)) continue;
      const bool holds_value = std::any_of(values.begin(), values.end(), [&](const std::string& v) {
        return !v.empty() && entry.find(v) != std::string::npos;
      });
      if (kestro::sys::is_secret_env(entry) || holds_value) {
        leaks.push_back(child.name + "[" + std::to_string(child.pid) + "]: " + entry);
      }
    }
  }
  return leaks;
}

// The short names of the living descendants.
inline std::vector<std::string> descendant_names() {
  std::vector<std::string> names;
  for (const ChildEnvironment& child : descendant_environments()) names.push_back(child.name);
  return names;
}

}  // namespace kestrova::testing
