/*
 * Blurs in two passes, rows and then columns, which equals a two-dimensional Gaussian at far less
 * cost. The first pass collects float channels in a buffer, and the second reads only that while
 * it overwrites the image. Pixels are read as QRgb, so the image needs a 32-bit format.
 */
#include "ui/blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::ui {

void blurImage(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    // Weights beyond three sigmas are negligible. A sigma of 1.5 gives radius 5 and 11 weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += kernel[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    // With a sum of 1, an evenly coloured area keeps its value.
    for (float &k : kernel)
        k /= total;
    const int w = image.width();
    const int h = image.height();
    std::vector<float> tmp(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float acc[4] = {};
            // Weights that fall outside the row are dropped without rescaling the rest, which is
            // what makes the outside count as transparent.
            for (int i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i) {
                const QRgb px = row[x + i];
                const float k = kernel[size_t(i + radius)];
                acc[0] += k * float(qAlpha(px));
                acc[1] += k * float(qRed(px));
                acc[2] += k * float(qGreen(px));
                acc[3] += k * float(qBlue(px));
            }
            std::copy(acc, acc + 4, tmp.begin() + (ptrdiff_t(y) * w + x) * 4);
        }
    }
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            float acc[4] = {};
            for (int i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i) {
                const float k = kernel[size_t(i + radius)];
                const float *src = tmp.data() + (ptrdiff_t(y + i) * w + x) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += k * src[c];
            }
            auto channel = [](float v) { return int(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
            const int a = channel(acc[0]);
            // Premultiplied colour may not exceed its alpha, and separate rounding could break
            // that.
            row[x] = qRgba(std::min(a, channel(acc[1])), std::min(a, channel(acc[2])), std::min(a, channel(acc[3])), a);
        }
    }
}

} // namespace velmora::ui
