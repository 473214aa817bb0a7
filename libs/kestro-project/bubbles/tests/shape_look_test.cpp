// Shape looks: defaults, ranges, the shape book's reading and merging, and the camera picture window.

#include "kestro/project/bubbles/shape_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kestro/json/json.hpp"

namespace {

using namespace kestro::project;
namespace json = kestro::json;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A look with every field set apart from the neutral values, so a stray default shows.
ShapeLook tuned(double crop) {
  // crop is the only parameter, so tests can tell stored looks apart by crop alone.
  return ShapeLook{.size = 0.4,
                   .crop = crop,
                   .scale = 1.5,
                   .pan_x = 0.25,
                   .pan_y = -0.5,
                   .radius = 0.1,
                   .feather = 8,
                   .feather_opacity = 0.5,
                   .edge = 0.2,
                   .threshold = 0.6,
                   .border = true,
                   .shadow = true};
}

// Serializes a look in the same compact JSON the book writer emits, which lets tests build books
// and compare rows as text.
std::string look_text(const ShapeLook& look) {
  return json::to_string(json::to_value(look));
}

TEST(ShapeLooks, ClampReplacesNonFiniteNumbersThenBounds) {
  // Non-finite fields are first replaced by their defaults, then bounded. NaN size becomes 0.22,
  // INF crop becomes 1.0 and -INF scale becomes 1.0. pan_y 4 clamps to 1 and feather 100 clamps to
  // 64. The booleans pass through unchanged.
  const ShapeLook wild{.size = NaN,
                       .crop = INF,
                       .scale = -INF,
                       .pan_x = NaN,
                       .pan_y = 4,
                       .radius = NaN,
                       .feather = 100,
                       .feather_opacity = NaN,
                       .edge = NaN,
                       .threshold = NaN,
                       .border = true,
                       .shadow = true};
  EXPECT_EQ(clamp_shape_look(wild), (ShapeLook{.size = 0.22,
                                               .crop = 1.0,
                                               .scale = 1.0,
                                               .pan_x = 0,
                                               .pan_y = 1,
                                               .radius = 0.22,
                                               .feather = 64,
                                               .feather_opacity = 1.0,
                                               .edge = 0.35,
                                               .threshold = 0.45,
                                               .border = true,
                                               .shadow = true}));
  // The lower bounds are size 0.12, crop and scale 0.5, pans -1, and 0 for radius, feather,
  // feather_opacity, edge and threshold.
  const ShapeLook low{.size = 0,
                      .crop = 0,
                      .scale = 0,
                      .pan_x = -9,
                      .pan_y = -9,
                      .radius = -1,
                      .feather = -1,
                      .feather_opacity = -1,
                      .edge = -1,
                      .threshold = -1,
                      .border = false,
                      .shadow = false};
  EXPECT_EQ(clamp_shape_look(low), (ShapeLook{.size = 0.12,
                                              .crop = 0.5,
                                              .scale = 0.5,
                                              .pan_x = -1,
                                              .pan_y = -1,
                                              .radius = 0,
                                              .feather = 0,
                                              .feather_opacity = 0,
                                              .edge = 0,
                                              .threshold = 0,
                                              .border = false,
                                              .shadow = false}));
  // A look already within range comes back unchanged.
  EXPECT_EQ(clamp_shape_look(tuned(2)), tuned(2));
}

TEST(ShapeLooks, BookKeysAndDefaultSizes) {
  struct Case {
    std::string shape;
    std::string key;
    double size_for_nan;
    double radius;
  };
  // Only "square", "rounded-square" and "cutout" keep their own key; every other text, including
  // "Square" and the empty text, maps to circle. Each key has its own NaN size and radius: circle
  // 0.22 and 0.5, square 0.25 and 0, rounded-square 0.28 and 0.22, cutout 0.34 and 0. A given size
  // clamps to the range 0.12 to 0.6.
  const Case cases[] = {
      {"circle", "circle", 0.22, 0.5},   {"widescreen", "circle", 0.22, 0.5},
      {"portrait", "circle", 0.22, 0.5}, {"rounded", "circle", 0.22, 0.5},
      {"", "circle", 0.22, 0.5},         {"Square", "circle", 0.22, 0.5},
      {"square", "square", 0.25, 0},     {"rounded-square", "rounded-square", 0.28, 0.22},
      {"cutout", "cutout", 0.34, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape_book_key(c.shape), c.key) << c.shape;
    // An empty book always falls back to the default look for the key.
    const ShapeLook nan_size = look_from_book("[]", 1, c.shape, NaN, false);
    EXPECT_EQ(nan_size.size, c.size_for_nan) << c.shape;
    EXPECT_EQ(nan_size.radius, c.radius) << c.shape;
    EXPECT_EQ(look_from_book("[]", 1, c.shape, 0.9, false).size, 0.6) << c.shape;
    EXPECT_EQ(look_from_book("[]", 1, c.shape, 0.05, false).size, 0.12) << c.shape;
  }
}

TEST(ShapeBook, UnreadableBooksGiveTheDefaultLook) {
  // The default square look at size 0.3 with border on has neutral crop, scale and pans, radius 0,
  // edge 0.35 and threshold 0.45.
  const ShapeLook want{.size = 0.3,
                       .crop = 1,
                       .scale = 1,
                       .pan_x = 0,
                       .pan_y = 0,
                       .radius = 0,
                       .feather = 0,
                       .feather_opacity = 1,
                       .edge = 0.35,
                       .threshold = 0.45,
                       .border = true,
                       .shadow = false};
  // Empty, non-array and malformed books, a row without a usable look, and non-UTF-8 bytes all
  // yield the default look. None of them raises an error.
  for (const char* book :
       {"", "[]", "{}", R"({"display_id":1,"square":{}})", "not json", "[1,2", "\xff\xfe"}) {
    EXPECT_EQ(look_from_book(book, 1, "square", 0.3, true), want) << book;
  }
}

TEST(ShapeBook, ReadsTheFirstRowOfTheDisplayUnderTheShapesKey) {
  const std::string circle = look_text(tuned(1.1));
  const std::string rounded = look_text(tuned(1.2));
  const std::string second = look_text(tuned(1.3));
  // Only object rows whose display_id is exactly the integer are matched. The element 7 and the
  // rows with 2.0, -2 and "2" are all skipped. Only the first matching row is read, so the later
  // square row never counts.
  const std::string book = R"([7,{"display_id":2.0,"circle":)" + look_text(tuned(2.5)) +
                           R"(},{"display_id":-2,"circle":)" + look_text(tuned(2.4)) +
                           R"(},{"display_id":"2","circle":)" + look_text(tuned(2.3)) +
                           R"(},{"display_id":2,"circle":)" + circle + R"(,"rounded-square":)" + rounded +
                           R"(},{"display_id":2,"square":)" + second + "}]";
  struct Case {
    std::string shape;
    double crop;  // 1.0: the default look
  };
  const Case cases[] = {
      {"circle", 1.1},         {"widescreen", 1.1}, {"portrait", 1.1}, {"rounded", 1.1},
      {"rounded-square", 1.2}, {"square", 1.0},  // the second row of display 2 is never read
      {"cutout", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(look_from_book(book, 2, c.shape, 0.3, false).crop, c.crop) << c.shape;
  }
  // The stored look keeps its own size and border; the caller's are for defaults only.
  EXPECT_EQ(look_from_book(book, 2, "circle", 0.2, false), tuned(1.1));
  // A display with no row gets the default look, whose crop is 1.0.
  EXPECT_EQ(look_from_book(book, 3, "circle", 0.2, false).crop, 1.0);
}

TEST(ShapeBook, StoredLooksAreClampedOrReadAsDefaults) {
  // The extra key is ignored and out-of-range values are clamped: size 0.9 becomes 0.6, crop 9
  // becomes 2.5 and pan_x -4 becomes -1.
  const std::string full =
      R"({"size":0.9,"crop":9,"scale":1,"pan_x":-4,"pan_y":0,"radius":0.1,"feather":0,"feather_opacity":1,)"
      R"("edge":0.35,"threshold":0.45,"border":true,"shadow":true,"extra":[1]})";
  const ShapeLook read =
      look_from_book(R"([{"display_id":1,"circle":)" + full + "}]", 1, "circle", 0.3, false);
  EXPECT_EQ(read.size, 0.6);
  EXPECT_EQ(read.crop, 2.5);
  EXPECT_EQ(read.pan_x, -1);
  EXPECT_TRUE(read.shadow && read.border);

  struct Case {
    const char* name;
    std::string look;
    double crop;  // 1.0 when the default look is used
  };
  // A stored object must have every field with the right type. A missing shadow or a numeric
  // border makes it unreadable, and then the default is used. Repeated keys are accepted here,
  // with the last one winning. The array form takes twelve values in field order; eleven values
  // fail.
  const Case cases[] = {
      {"no shadow",
       R"({"size":0.3,"crop":2,"scale":1,"pan_x":0,"pan_y":0,"radius":0.1,"feather":0,)"
       R"("feather_opacity":1,"edge":0.35,"threshold":0.45,"border":true})",
       1.0},
      {"border as a number",
       R"({"size":0.3,"crop":2,"scale":1,"pan_x":0,"pan_y":0,"radius":0.1,"feather":0,)"
       R"("feather_opacity":1,"edge":0.35,"threshold":0.45,"border":1,"shadow":false})",
       1.0},
      {"a repeated key: the last counts",
       R"({"size":0.3,"crop":2,"scale":1,"pan_x":0,"pan_y":0,"radius":0.1,"feather":0,)"
       R"("feather_opacity":1,"edge":0.35,"threshold":0.45,"border":true,"shadow":false,"crop":1.5})",
       1.5},
      {"positional", "[0.3,2,1,0,0,0.1,0,1,0.35,0.45,true,false]", 2.0},
      {"positional, one short", "[0.3,2,1,0,0,0.1,0,1,0.35,0.45,true]", 1.0},
      {"null", "null", 1.0},
  };
  for (const Case& c : cases) {
    const std::string book = R"([{"display_id":1,"cutout":)" + c.look + "}]";
    const ShapeLook got = look_from_book(book, 1, "cutout", 0.3, false);
    EXPECT_EQ(got.crop, c.crop) << c.name;
    // When a stored look is refused, the whole default is used, with no partial merge of the
    // readable fields.
    if (c.crop == 1.0) {
      EXPECT_EQ(got, default_shape_look("cutout", 0.3, false)) << c.name;
    }
  }
}

TEST(ShapeBook, BookForDisplayListsTheFourKeysInOrder) {
  const std::string book = R"([{"display_id":4,"square":)" + look_text(tuned(2)) + "}]";
  // Returns circle, rounded-square, square and cutout in that order, each as its stored look or
  // else its default. The border and size arguments only feed the defaults.
  const auto looks = book_for_display(book, 4, true, 0.3);
  ASSERT_EQ(looks.size(), 4u);
  EXPECT_EQ(looks[0], (std::pair<std::string, ShapeLook>{"circle", default_shape_look("circle", 0.3, true)}));
  EXPECT_EQ(looks[1].first, "rounded-square");
  EXPECT_EQ(looks[1].second.radius, 0.22);
  EXPECT_EQ(looks[2], (std::pair<std::string, ShapeLook>{"square", tuned(2)}));
  EXPECT_EQ(looks[3].first, "cutout");
}

TEST(ShapeBook, WritingANewDisplayAppendsAFullRowInByteOrder) {
  ShapeLook cutout = tuned(9);  // crop clamps to 2.5
  // Writing into an empty book adds a row for display 3 holding all four shape keys. The given
  // look is clamped and stored under cutout, and defaults fill the other keys. Keys are sorted by
  // bytes, which puts display_id between cutout and rounded-square.
  const std::string written = write_shape_look("[]", 3, "cutout", 0.3, cutout, true);
  const std::string circle =
      R"({"border":true,"crop":1.0,"edge":0.35,"feather":0.0,"feather_opacity":1.0,"pan_x":0.0,"pan_y":0.0,)"
      R"("radius":0.5,"scale":1.0,"shadow":false,"size":0.3,"threshold":0.45})";
  const std::string stored_cutout =
      R"({"border":true,"crop":2.5,"edge":0.2,"feather":8.0,"feather_opacity":0.5,"pan_x":0.25,"pan_y":-0.5,)"
      R"("radius":0.1,"scale":1.5,"shadow":true,"size":0.4,"threshold":0.6})";
  const std::string rounded =
      R"({"border":true,"crop":1.0,"edge":0.35,"feather":0.0,"feather_opacity":1.0,"pan_x":0.0,"pan_y":0.0,)"
      R"("radius":0.22,"scale":1.0,"shadow":false,"size":0.3,"threshold":0.45})";
  const std::string square =
      R"({"border":true,"crop":1.0,"edge":0.35,"feather":0.0,"feather_opacity":1.0,"pan_x":0.0,"pan_y":0.0,)"
      R"("radius":0.0,"scale":1.0,"shadow":false,"size":0.3,"threshold":0.45})";
  EXPECT_EQ(written, R"([{"circle":)" + circle + R"(,"cutout":)" + stored_cutout +
                         R"(,"display_id":3,"rounded-square":)" + rounded + R"(,"square":)" + square + "}]");
  // Reading back returns the clamped look; the size 0.5 passed here is ignored.
  EXPECT_EQ(look_from_book(written, 3, "cutout", 0.5, false), clamp_shape_look(cutout));

  // A book that is not an array is started afresh.
  for (const char* lost : {"", "{\"display_id\":3}", "garbage", "[{]"}) {
    // Each such input produces the same text as writing into "[]".
    EXPECT_EQ(write_shape_look(lost, 3, "cutout", 0.3, cutout, true), written) << lost;
  }
}

TEST(ShapeBook, WritingKeepsForeignElementsKeysAndLaterRows) {
  const std::string later = R"({"display_id":2,"circle":"later","z":[]})";
  // The book mixes non-object elements, a row with a 2.0 id, the real row for display 2, a later
  // display 2 row and an unrelated object.
  const std::string book = R"([5,"x",{"display_id":2.0,"square":1},{"display_id":2,"zeta":{"b":1,"a":2},)"
                           R"("circle":"junk","square":null},)" +
                           later + R"(,{"b":1,"a":null}])";
  // The first row for display 2 is updated in place. Its circle key, since "rounded" maps to
  // circle, is replaced even though it held "junk". Absent shape keys are filled with defaults.
  // Keys already present, such as the null square, are left alone. All other elements pass
  // through.
  const std::string written = write_shape_look(book, 2, "rounded", 0.25, tuned(1.2), false);
  const auto parsed = json::parse(written);
  ASSERT_TRUE(parsed.has_value());
  const json::Array& rows = *parsed->if_array();
  ASSERT_EQ(rows.size(), 6u);  // no row appended: display 2 had one
  EXPECT_EQ(json::to_string(rows[0]), "5");
  EXPECT_EQ(json::to_string(rows[1]), "\"x\"");
  EXPECT_EQ(json::to_string(rows[2]), R"({"display_id":2.0,"square":1})");
  const json::Value& row = rows[3];
  // Nested objects come back with their keys re-sorted, as row 5 also shows.
  EXPECT_EQ(json::to_string(row["zeta"]), R"({"a":2,"b":1})");
  ASSERT_NE(row.find("square"), nullptr);  // present, so left alone even though it reads as no look
  EXPECT_TRUE(row.find("square")->is_null());
  EXPECT_EQ(json::to_string(row["circle"]), look_text(tuned(1.2)));  // "rounded" is a circle key
  EXPECT_EQ(json::to_string(row["rounded-square"]),
            look_text(default_shape_look("rounded-square", 0.25, false)));
  EXPECT_EQ(json::to_string(row["cutout"]), look_text(default_shape_look("cutout", 0.25, false)));
  EXPECT_EQ(json::to_string(rows[4]), json::to_string(*json::parse(later)));
  EXPECT_EQ(json::to_string(rows[5]), R"({"a":null,"b":1})");
  // The book is written compactly, with no spaces or newlines.
  EXPECT_EQ(written.find(' '), std::string::npos);
  EXPECT_EQ(written.find('\n'), std::string::npos);

  // A "display_id" of 2.0 is no row of display 2: writing appends one.
  const std::string appended = write_shape_look(R"([{"display_id":2.0}])", 2, "square", 0.3, tuned(1), false);
  // The 2.0 row is kept, and a new full row for display 2 follows it.
  EXPECT_EQ(json::parse(appended)->size(), 2u);
  EXPECT_TRUE(appended.starts_with(R"([{"display_id":2.0},{"circle":)"));
}

TEST(PictureWindow, ZoomsPansAndStaysInThePicture) {
  struct Case {
    const char* name;
    std::uint32_t w, h, bw, bh;
    double crop, scale, pan_x, pan_y;
    PictureWindow want;
  };
  // The result is a window in picture pixels with the box's aspect, as large as fits at zoom 1 and
  // centred, and pans move it across the free room. On 1920x1080 a square box gives 1080x1080 at x
  // 420, and pan 1 moves it to 840. Crop 2 halves the window to 540 at 690,270. Crop and scale
  // multiply after clamping at 2.5 and 3, so 1080/7.5 = 144 at x 888. A zoom below 1 never grows
  // the window past the picture. Each side keeps at least one pixel.
  const Case cases[] = {
      {"square box", 1920, 1080, 1, 1, 1, 1, 0, 0, {420, 0, 1080, 1080}},
      {"pan right", 1920, 1080, 1, 1, 1, 1, 1, 0, {840, 0, 1080, 1080}},
      {"pan left", 1920, 1080, 500, 500, 1, 1, -1, 0, {0, 0, 1080, 1080}},
      {"zoom in", 1920, 1080, 1, 1, 2, 1, 0, 0, {690, 270, 540, 540}},
      {"zoom in, pan to the bottom", 1920, 1080, 1, 1, 2, 1, 0, 1, {690, 540, 540, 540}},
      {"zoom out stops at the height", 1920, 1080, 1, 1, 0.5, 0.5, 0, 0, {420, 0, 1080, 1080}},
      {"16:9 box on 4:3", 640, 480, 16, 9, 1, 1, 0, 0, {0, 60, 640, 360}},
      {"9:16 box, pan left", 1920, 1080, 9, 16, 1, 1, -1, 0, {0, 0, 608, 1080}},
      {"zoom clamps at 2.5 x 3", 1920, 1080, 1, 1, 100, 100, 0, 0, {888, 468, 144, 144}},
      {"non-finite numbers count as neutral", 1920, 1080, 1, 1, NaN, INF, NaN, -INF, {420, 0, 1080, 1080}},
      {"pans clamp", 1920, 1080, 1, 1, 2, 1, -7, 7, {0, 540, 540, 540}},
      {"zero sides count as 1", 0, 0, 0, 0, 1, 1, 0, 0, {0, 0, 1, 1}},
      {"a flat box on a tiny picture keeps a pixel", 2, 2, 1000, 1, 1, 1, 0, 0, {0, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    // Each case passes the picture sides, the box sides, then crop, scale and the two pans.
    const PictureWindow got = picture_window(c.w, c.h, c.bw, c.bh, c.crop, c.scale, c.pan_x, c.pan_y);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.x << "," << got.y << "," << got.width << ","
                           << got.height;
  }
}

}  // namespace
