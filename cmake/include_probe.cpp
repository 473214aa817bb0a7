// Built as a library would build a source of its own: with that library's include paths and the header
// KESTRO_PROBE_HEADER of another one. Whether it builds says whether the one may use the other.
#include KESTRO_PROBE_HEADER

namespace {
[[maybe_unused]] constexpr int probe = 0;
}  // namespace
