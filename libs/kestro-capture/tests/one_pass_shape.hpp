#pragma once
// The live camera bubble's round or rounded shape in its one-pass form, the reference its cheaper graph is
// held to: one geq over every camera frame that paints the ring (when there is one) and writes the alpha of
// the inside, geq=lum='if(ring,188,p(X,Y))':cb='if(ring,22,cb(X,Y))':cr='if(ring,168,cr(X,Y))':a='if(inside,255,0)'.

#include <string>

#include "kestro/capture/linux_plan.hpp"

namespace kestro::capture::test {

// The chain text, with its leading comma, for a look whose circle or rounded_square is set.
inline std::string one_pass_shape(const BubblePaint& look) {
  const std::string circle = "((X+0.5)/W-0.5)*((X+0.5)/W-0.5)+((Y+0.5)/H-0.5)*((Y+0.5)/H-0.5)";
  const std::string round =
      R"(hypot(max(abs(X+0.5-W/2)-(W/2-0.22*min(W\,H))\,0)\,max(abs(Y+0.5-H/2)-(H/2-0.22*min(W\,H))\,0)))";
  const std::string radius = R"(0.22*min(W\,H))";
  std::string inside;
  std::string ring;
  if (look.circle) {
    inside = "lte(" + circle + R"(\,0.25))";
    ring = "gt(" + circle + R"(\,(0.5-4/min(W\,H))*(0.5-4/min(W\,H)))*lte()" + circle + R"(\,0.25))";
  } else {
    inside = "lte(" + round + R"(\,)" + radius + ")";
    ring = "lte(" + round + R"(\,)" + radius + ")*gt(" + round + R"(\,)" + radius + "-4)";
  }
  const std::string planes = !look.border ? "lum='p(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)'"
                                          : "lum='if(" + ring + R"(\,188\,p(X,Y))':cb='if()" + ring +
                                                R"(\,22\,cb(X,Y))':cr='if()" + ring + R"(\,168\,cr(X,Y))')";
  return ",geq=" + planes + ":a='if(" + inside + R"(\,255\,0)')";
}

}  // namespace kestro::capture::test
