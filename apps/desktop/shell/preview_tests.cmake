# The live preview, stills and external preview control against a private X server, xclip and the installed
# GStreamer tools: labelled "real" so that they can be run on their own.
if(KESTRO_TESTS AND TARGET kestro::capture_test_support)
  kestro_tests(kestrova_preview_real_tests SOURCES tests/preview/preview_real_test.cpp
    DEPS kestrova::shell kestro::capture_test_support LABELS real TIMEOUT 300)
endif()
