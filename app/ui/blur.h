#pragma once

#include <QImage>

namespace velmora::ui {

// A Gaussian blur of `sigma` pixels of a premultiplied image, in place; outside the image
// is transparent.
void blurImage(QImage &image, double sigma);

} // namespace velmora::ui
