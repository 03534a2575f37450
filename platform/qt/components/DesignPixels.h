// Design pixels (96 a design inch at the form's PixelsPerInch) to the
// toolkit's device-independent pixels.
#pragma once

#include <QRect>
#include <cmath>

#include "TControl.h"

// The control's place and size, each multiplied by `scale` and rounded to
// the nearest pixel.
inline QRect ScaledBounds(const TControl& control, double scale) {
    const auto scaled = [scale](int design) {
        return static_cast<int>(std::lround(design * scale));
    };
    return {scaled(control.Left()), scaled(control.Top()), scaled(control.Width()),
            scaled(control.Height())};
}
