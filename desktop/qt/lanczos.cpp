#include "desktop/qt/lanczos.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kb::desktop {
namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}

double lanczos(double x) { return (x > -LOBES && x < LOBES) ? sinc(x) * sinc(x / LOBES) : 0.0; }

// For each target position along one axis: the first source index and the
// normalised weights of the source pixels it draws from.
struct Taps {
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
};

Taps make_taps(int source_size, int target_size) {
  const double scale = double(source_size) / target_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = LOBES * filter_scale;
  Taps taps;
  taps.first.resize(target_size);
  taps.weights.resize(target_size);
  for (int i = 0; i < target_size; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, int(std::floor(centre - support)));
    const int hi = std::min(source_size, int(std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0.0;
    for (int s = lo; s < hi; ++s) {
      const double v = lanczos((s + 0.5 - centre) / filter_scale);
      w.push_back(v);
      sum += v;
    }
    taps.first[i] = lo;
    for (double v : w) taps.weights[i].push_back(float(sum != 0.0 ? v / sum : 0.0));
  }
  return taps;
}

}  // namespace

QImage lanczos_resize(const QImage& source, int width, int height) {
  if (source.isNull() || width <= 0 || height <= 0) return {};
  const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int sw = src.width(), sh = src.height();
  const Taps horizontal = make_taps(sw, width), vertical = make_taps(sh, height);

  // Horizontal pass into floats: sh rows of width pixels, 4 channels each.
  std::vector<float> mid(std::size_t(sh) * width * 4);
  for (int y = 0; y < sh; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& w = horizontal.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const QRgb p = row[horizontal.first[x] + int(k)];
        acc[0] += w[k] * qRed(p);
        acc[1] += w[k] * qGreen(p);
        acc[2] += w[k] * qBlue(p);
        acc[3] += w[k] * qAlpha(p);
      }
      std::copy(acc, acc + 4, &mid[(std::size_t(y) * width + x) * 4]);
    }
  }

  // Vertical pass, clamped back to premultiplied bytes.
  QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto& w = vertical.weights[y];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < w.size(); ++k) {
        const float* p = &mid[(std::size_t(vertical.first[y] + int(k)) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      auto clamp = [](float v, int top) { return std::clamp(int(std::lround(v)), 0, top); };
      const int a = clamp(acc[3], 255);
      line[x] = qRgba(clamp(acc[0], a), clamp(acc[1], a), clamp(acc[2], a), a);
    }
  }
  return out.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace kb::desktop
