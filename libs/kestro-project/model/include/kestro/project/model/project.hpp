#pragma once

// A multi-source project: everything known about it besides its media and its timeline (project.json).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestro/json/record.hpp"
#include "kestro/project/model/brand.hpp"
#include "kestro/project/model/placed_region.hpp"
#include "kestro/project/model/timeline.hpp"
#include "kestro/project/model/tracks.hpp"

namespace kestro::project {

// Someone in the recording. `id`, `name` and `role` are required when read.
struct Person {
  std::string id;         // "host" for the host of a new project; names the face image file
  std::string name;       // as typed; the first person's is the first cut's speaker name
  std::string role;       // as typed; the first person's is the first cut's speaker role
  std::string face_path;  // the saved face image as text; empty until a face is grabbed

  bool operator==(const Person&) const = default;

  static constexpr std::string_view json_name = "Person";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &Person::id), required("name", &Person::name),
                      required("role", &Person::role), defaulted("face_path", &Person::face_path)};
  }
};

// The first five fields are required when read; every text is kept as it came.
struct Project {
  std::string id;       // "session-{start ms}", also the folder's name
  std::string name;     // display name
  std::string purpose;  // the user's words about the recording
  BrandKit brand_kit;   // a copy, by value
  std::vector<Person> people;
  std::string category_id;  // empty: none
  std::string layout{DEFAULT_LAYOUT};
  std::vector<LayoutChange> layout_changes;  // times from started_unix_ms
  std::uint64_t started_unix_ms = 0;
  std::vector<PlacedRegion> regions;  // screen, camera, guest camera

  bool operator==(const Project&) const = default;

  static constexpr std::string_view json_name = "Project";
  static constexpr auto json_fields() {
    using namespace kestro::json::fields;
    return std::tuple{required("id", &Project::id),
                      required("name", &Project::name),
                      required("purpose", &Project::purpose),
                      required("brand_kit", &Project::brand_kit),
                      required("people", &Project::people),
                      defaulted("category_id", &Project::category_id),
                      defaulted("layout", &Project::layout),
                      defaulted("layout_changes", &Project::layout_changes),
                      defaulted("started_unix_ms", &Project::started_unix_ms),
                      defaulted("regions", &Project::regions)};
  }
};

}  // namespace kestro::project
