#pragma once

// The effects page's workspace: a header band across the top, two columns
// at the left and the main area at the right.

#include "talvo/gui/toolkit/geometry.hpp"

namespace vantrel_amp_ui {

using talvo::gui::Rect;

struct FxWorkspaceLayout {
    Rect header;
    Rect first_column;
    Rect second_column;
    Rect main_area;

    // With W the rectangle's width and s the scale: the columns share
    // L = clamp(0.29W, 268s, 365s) below a header 50s tall (the first takes
    // 56 % of L, then a gap of 6s), and the main area starts 6s after L.
    // Nothing is clipped to the rectangle. A negative or NaN scale counts as
    // 0: L = 0, an empty header and the main area over the whole rectangle.
    // (`new` in the design vocabulary; a keyword in C++.)
    static FxWorkspaceLayout create(const Rect& rect, float scale);
};

}  // namespace vantrel_amp_ui
