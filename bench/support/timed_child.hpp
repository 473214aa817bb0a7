#pragma once
// One child program run under /usr/bin/time: its wall-clock seconds, the processor seconds it used (user and
// system, which a loaded machine disturbs far less than the wall clock) and its peak memory.

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/sys/process.hpp"

namespace kestro::bench {

struct ChildCost {
  double seconds = -1;  // negative when the child did not run or failed
  double cpu_seconds = 0;
  double peak_mib = 0;
};

inline ChildCost timed_child(const std::string& program, const std::vector<std::string>& args) {
  kestro::sys::ProcessSpec spec;
  spec.program = "/usr/bin/time";
  spec.args = {"-f", "%M %U %S", program};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  const auto out = kestro::sys::run(spec, std::chrono::seconds(3600));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!out || !out->status.success()) return {};
  // time's figures (KiB, user and system seconds) are the last line of the child's error output.
  std::string_view err = out->err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
  const auto line = err.rfind('\n');
  const std::string figures(err.substr(line == std::string_view::npos ? 0 : line + 1));
  char* next = nullptr;
  const double kib = std::strtod(figures.c_str(), &next);
  const double user = std::strtod(next, &next);
  const double system = std::strtod(next, &next);
  return {seconds, user + system, kib / 1024.0};
}

}  // namespace kestro::bench
