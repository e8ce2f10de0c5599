#include "desktop/core/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kb::desktop {
namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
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

// c * a / 255, rounded.
int premultiply(int c, int a) {
  const int t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace

Picture lanczos_resize(const Picture& source, int width, int height) {
  if (source.empty() || width <= 0 || height <= 0) return {};
  const int sw = source.width, sh = source.height;
  const Taps horizontal = make_taps(sw, width), vertical = make_taps(sh, height);

  // Horizontal pass over premultiplied values into floats: sh rows of width
  // pixels, 4 channels each.
  std::vector<float> mid(std::size_t(sh) * width * 4);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& w = horizontal.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const Rgba p = source.pixel(horizontal.first[x] + int(k), y);
        acc[0] += w[k] * float(premultiply(p.r, p.a));
        acc[1] += w[k] * float(premultiply(p.g, p.a));
        acc[2] += w[k] * float(premultiply(p.b, p.a));
        acc[3] += w[k] * float(p.a);
      }
      std::copy(acc, acc + 4, &mid[(std::size_t(y) * width + x) * 4]);
    }
  }

  // Vertical pass, clamped to premultiplied bytes, then back to straight alpha.
  Picture out(width, height);
  for (int y = 0; y < height; ++y) {
    const auto& w = vertical.weights[y];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < w.size(); ++k) {
        const float* p = &mid[(std::size_t(vertical.first[y] + int(k)) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      auto clamp = [](float v, int top) { return std::clamp(int(std::lround(v)), 0, top); };
      const int a = clamp(acc[3], 255);
      auto straight = [a](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
      out.set_pixel(x, y,
                    {std::uint8_t(straight(clamp(acc[0], a))), std::uint8_t(straight(clamp(acc[1], a))),
                     std::uint8_t(straight(clamp(acc[2], a))), std::uint8_t(a)});
    }
  }
  return out;
}

}  // namespace kb::desktop
