/*
 * Checks the Linux behaviour of the permission API. The status report must serialise to one fixed
 * JSON object whose five rows are all unsupported with no privacy link. Each permission request,
 * and the screen-capture request, must fail with a sentence that names the permission.
 */
#include "kestro/capture/permissions.hpp"

#include <gtest/gtest.h>

#include "kestro/json/json.hpp"

namespace {

using namespace kestro::capture;

TEST(Permissions, StatusReport) {
  // The whole report is compared as one string, so key order, row order and the null values of
  // granted and privacy_url are all part of what is checked.
  EXPECT_EQ(
      kestro::json::to_string(permission_status()),
      R"({"platform":"linux","granted":null,"screen_capture":"unsupported","rows":[)"
      R"({"id":"screen","label":"Screen Recording","state":"unsupported","action":"unsupported","privacy_url":null},)"
      R"({"id":"camera","label":"Camera","state":"unsupported","action":"unsupported","privacy_url":null},)"
      R"({"id":"microphone","label":"Microphone","state":"unsupported","action":"unsupported","privacy_url":null},)"
      R"({"id":"accessibility","label":"Accessibility","state":"unsupported","action":"unsupported","privacy_url":null},)"
      R"({"id":"input","label":"Input Monitoring","state":"unsupported","action":"unsupported","privacy_url":null}]})");
}

TEST(Permissions, Requests) {
  // Each id is paired with its exact error sentence; several aliases lead to the same permission's
  // sentence.
  const struct {
    const char* id;
    const char* sentence;
  } cases[] = {
      {"screen", "Screen Recording permission is only on macOS."},
      {"screen_capture", "Screen Recording permission is only on macOS."},
      {"screen-recording", "Screen Recording permission is only on macOS."},
      {"camera", "Camera permission is only on macOS."},
      {"mic", "Microphone permission is only on macOS."},
      {"microphone", "Microphone permission is only on macOS."},
      {"accessibility", "Accessibility permission is only on macOS."},
      {"input", "Input Monitoring permission is only on macOS."},
      {"listen", "Input Monitoring permission is only on macOS."},
      {"input_monitoring", "Input Monitoring permission is only on macOS."},
      {"Screen", "unknown permission Screen"},
      {"screen ", "unknown permission screen "},
      {"", "unknown permission "},
  };
  // Matching is exact: a capitalised id, a trailing space or an empty id is unknown, and the error
  // repeats the id as given.
  for (const auto& c : cases) {
    const auto outcome = request_permission(c.id);
    // ASSERT stops the loop before error() is read on an outcome that holds a value; streaming the
    // id names the failing case.
    ASSERT_FALSE(outcome.has_value()) << c.id;
    EXPECT_EQ(outcome.error(), c.sentence) << c.id;
  }
  // The dedicated screen-capture call gives the same sentence as the "screen" id.
  EXPECT_EQ(request_screen_capture_access().error(), "Screen Recording permission is only on macOS.");
}

}  // namespace
