#pragma once

#include <cmath>
#include <stdexcept>

namespace kb::platform {

// Turns real pointer offsets into whole-pixel steps. The fraction a step
// leaves behind is carried into the next move, so slow, fine movements add up
// (ten moves of 0.5 make five pixels) and a move back undoes a move forth.
class PointerCarry {
 public:
  // Far beyond any screen, and what the X protocol can carry in one request.
  static constexpr double MAX_STEP = 32767;

  struct Step {
    int dx = 0;
    int dy = 0;
  };

  // Throws std::invalid_argument for an offset that is not a finite number.
  Step take(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) throw std::invalid_argument("pointer offset is not a finite number");
    return {axis(x_, dx), axis(y_, dy)};
  }

 private:
  static int axis(double& carried, double offset) {
    carried += offset;
    const double whole = std::trunc(carried);
    carried -= whole;
    return static_cast<int>(whole > MAX_STEP ? MAX_STEP : whole < -MAX_STEP ? -MAX_STEP : whole);
  }

  double x_ = 0;
  double y_ = 0;
};

}  // namespace kb::platform
