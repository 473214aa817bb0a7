// The portal stack of portal_stack.hpp as a program, for tests written in other languages: starts the stack
// (the output's size from the arguments WIDTH HEIGHT, else 1280x800), prints the client environment as NAME=VALUE
// lines and then "ready", and then reads commands from standard input: "paint #rrggbb" answers "ok" or the
// error. At the end of its input it stops the stack and exits.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "portal_stack.hpp"

int main(int argc, char** argv) {
  kestro::testing::PortalStack::Options options;
  options.width = 1280;
  options.height = 800;
  if (argc == 3) {
    options.width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    options.height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  }
  auto stack = kestro::testing::PortalStack::start(options);
  if (!stack) {
    std::cout << "error " << stack.error() << std::endl;
    return 1;
  }
  for (const auto& [name, value] : (*stack)->client_env()) std::cout << name << "=" << value << "\n";
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with("paint ")) {
      auto painted = (*stack)->paint(line.substr(6));
      std::cout << (painted ? std::string("ok") : "error " + painted.error()) << std::endl;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
