#pragma once

// A recording folder with a real studio-catalog.json for the catalog action tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/json/json.hpp"
#include "kestro/project/catalog/catalog_dispatch.hpp"
#include "kestro/project/catalog/catalog_store.hpp"
#include "kestro/sys/file.hpp"
#include "kestro/sys/temp.hpp"

namespace kestro::project::testing {

class CatalogActions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = sys::TempDir::create({}, "catalog-actions-");
    ASSERT_TRUE(dir.has_value());
    temp_.emplace(std::move(*dir));
    folder_ = temp_->path() / "library";
  }

  // Stores a catalog given as JSON text (through the catalog's own reader and writer).
  void seed(std::string_view text) {
    auto catalog = read_catalog(text);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
    ASSERT_TRUE(save_catalog(folder_, *catalog).has_value());
  }

  static json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::Value();
  }

  std::expected<json::Value, std::string> run(std::string_view action, std::string_view payload = "{}") {
    return studio_dispatch(folder_, action, parse(payload));
  }

  // An action that must succeed; its answer.
  const json::Value ok(std::string_view action, std::string_view payload = "{}") {
    auto answer = run(action, payload);
    EXPECT_TRUE(answer.has_value()) << action << " " << payload << ": " << (answer ? "" : answer.error());
    return answer ? std::move(*answer) : json::Value();
  }

  // An action that must be refused and leave the file as it was; its sentence.
  std::string refused(std::string_view action, std::string_view payload = "{}") {
    const std::string before = bytes();
    auto answer = run(action, payload);
    EXPECT_FALSE(answer.has_value()) << action << " " << payload << " answered " << json::to_string(*answer);
    EXPECT_EQ(bytes(), before) << action << " " << payload << " changed the file";
    return answer ? std::string() : answer.error();
  }

  Catalog stored() {
    auto catalog = load_catalog(folder_);
    EXPECT_TRUE(catalog.has_value()) << catalog.error();
    return catalog ? std::move(*catalog) : Catalog{};
  }

  std::string bytes() const {
    auto text = sys::read_file(folder_ / CATALOG_FILE);
    return text ? *text : std::string("<no file>");
  }

  std::optional<sys::TempDir> temp_;
  std::filesystem::path folder_;
};

// Compact text of a value, for comparing answers.
inline std::string text(const json::Value& value) {
  return json::to_string(value);
}

}  // namespace kestro::project::testing
