/*
 * Checks two things: that element names are found in a GStreamer inspect listing, and how the tool
 * check is summed up. An element counts only as a whole, case-sensitive name; the summary is a
 * sentence naming what is missing, and a JSON record whose keys are sorted.
 */
#include "preview/preview_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::preview {
namespace {

TEST(PreviewToolsTest, ElementLines) {
  // "videoconvert2" and "fdsinkx" hold the names searched for only as prefixes, so they must not
  // match.
  const std::string listing =
      "pipewire:  pipewiresrc: PipeWire source\r\n"
      "videoconvertscale:  videoconvert2: not it\n"
      "\t\tjpeg:jpegenc: JPEG image encoder\n"
      "coreelements:  fdsinkx: File descriptor sink\n"
      "coreelements  fdsink\u3000oops";
  EXPECT_TRUE(gst_element_listed(listing, "pipewiresrc"));
  EXPECT_TRUE(gst_element_listed(listing, "jpegenc"));
  EXPECT_TRUE(gst_element_listed(listing, "fdsink"));  // last line, ideographic space after it
  EXPECT_FALSE(gst_element_listed(listing, "videoconvert"));
  // "pipewire:" is a plugin name followed by its colon, not an element, so it is not found.
  EXPECT_FALSE(gst_element_listed(listing, "pipewire:"));
  EXPECT_FALSE(gst_element_listed(listing, "JPEGENC"));
  // An empty listing finds nothing.
  EXPECT_FALSE(gst_element_listed("", "fdsink"));
  // Carriage returns belong to the line break only.
  EXPECT_TRUE(gst_element_listed("a: fdsink\r\n", "fdsink"));
  // A broken byte sequence in the tool's output swallows neither the space nor the colon after it.
  EXPECT_TRUE(gst_element_listed("bad\xc3 fdsink", "fdsink"));
  EXPECT_TRUE(gst_element_listed("\xe2\x82:jpegenc: JPEG", "jpegenc"));
}

TEST(PreviewToolsTest, SummaryLineAndJson) {
  // The six fields are, in order, gst_inspect, pipewiresrc, videoconvert, jpegenc, fdsink and
  // publishing, as to_string prints them below.
  PreviewGstCheck all{true, true, true, true, true, false};
  // The first argument stands for gst-launch-1.0; publishing being false does not count as
  // missing.
  EXPECT_EQ(preview_tools_line(true, all), "Preview tools ready");
  EXPECT_EQ(preview_tools_json(true, all),
            R"({"fdsink":true,"gst_inspect":true,"gst_launch":true,"jpegenc":true,"pipewiresrc":true,)"
            R"("publishing":false,"videoconvert":true})");
  EXPECT_EQ(preview_tools_line(false, all), "Missing gst-launch-1.0.");

  PreviewGstCheck no_jpeg = all;
  no_jpeg.jpegenc = false;
  EXPECT_EQ(preview_tools_line(true, no_jpeg), "Missing jpegenc.");

  const PreviewGstCheck none{};
  // Everything missing is named in a fixed order, with gst-launch-1.0 first.
  EXPECT_EQ(preview_tools_line(false, none),
            "Missing gst-launch-1.0, gst-inspect-1.0, pipewiresrc, videoconvert, jpegenc, fdsink.");
  EXPECT_EQ(preview_tools_json(false, none),
            R"({"fdsink":false,"gst_inspect":false,"gst_launch":false,"jpegenc":false,"pipewiresrc":false,)"
            R"("publishing":false,"videoconvert":false})");
  // Plain to_string keeps field order and has no gst_launch, unlike the sorted keys of
  // preview_tools_json.
  EXPECT_EQ(kestro::json::to_string(all),
            R"({"gst_inspect":true,"pipewiresrc":true,"videoconvert":true,"jpegenc":true,"fdsink":true,)"
            R"("publishing":false})");
}

}  // namespace
}  // namespace kestrova::preview
