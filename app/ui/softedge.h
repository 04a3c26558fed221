#pragma once

#include <algorithm>

namespace velmora::ui {

// A glow wider than its square canvas would end in a hard square edge where the canvas
// clips it. Scaling it by this factor lets it fade out on the inscribed circle instead:
// 1 up to `width` inside `edge`, then smoothly down to 0 at `edge`.
inline double softEdge(double radius, double edge, double width)
{
    const double t = std::clamp((edge - radius) / width, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

} // namespace velmora::ui
