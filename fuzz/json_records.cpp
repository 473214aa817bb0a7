// Records read from arbitrary text: a read either fails with a positioned error or gives a record
// whose written text reads back to the same record and the same bytes, and whose value form reads
// back to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/json/json.hpp"

namespace {

enum class Kind { Video, Audio, Overlay };
constexpr auto json_variants(Kind) {
  return kestro::json::Variants<Kind, 3>{
      "Kind", {{{Kind::Video, "video"}, {Kind::Audio, "audio"}, {Kind::Overlay, "overlay"}}}};
}

struct Clip {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const Clip&) const = default;
  static constexpr std::string_view json_name = "Clip";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &Clip::id), required("start_ms", &Clip::start_ms),
                      required("end_ms", &Clip::end_ms)};
  }
};

struct Doc {
  std::vector<Clip> clips;
  std::uint32_t fps = 30;
  std::int64_t offset = 0;
  double gain = 1.0;
  float zoom = 1.0f;
  Kind kind = Kind::Video;
  std::optional<Clip> trash;
  std::map<std::string, std::string> bindings;
  std::vector<bool> flags;
  kestro::json::Value extra;
  bool operator==(const Doc&) const = default;
  static constexpr std::string_view json_name = "Doc";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("clips", &Doc::clips),  defaulted("fps", &Doc::fps),
                      defaulted("offset", &Doc::offset), defaulted("gain", &Doc::gain),
                      defaulted("zoom", &Doc::zoom),     defaulted("kind", &Doc::kind),
                      optional("trash", &Doc::trash),    defaulted("bindings", &Doc::bindings),
                      defaulted("flags", &Doc::flags),   defaulted("extra", &Doc::extra)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = kestro::json::from_str<Doc>(text);
  if (!doc) {
    if (doc.error().line == 0) std::abort();
    return 0;
  }
  const auto file = kestro::json::to_file_text(*doc);
  const std::string pretty = kestro::json::to_string_pretty(*doc);
  const auto back = kestro::json::from_str<Doc>(pretty);
  if (!back) {
    // Only a non-finite number may refuse to come back (it is written as null).
    if (file) std::abort();
    return 0;
  }
  if (kestro::json::to_string_pretty(*back) != pretty) std::abort();
  if (!kestro::json::parse(text)) std::abort();
  // The value form reads back to the same record (when every number is finite).
  if (file) {
    const auto via_value = kestro::json::from_value<Doc>(kestro::json::to_value(*doc));
    if (!via_value || kestro::json::to_string(*via_value) != kestro::json::to_string(*doc)) std::abort();
  }
  return 0;
}
