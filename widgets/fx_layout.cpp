/*
 * Splits one rectangle into four by computing the shared edges once, so neighbouring parts line
 * up.
 */
#include "widgets/fx_layout.hpp"

#include "widgets/numbers.hpp"

namespace vantrel_amp_ui {

FxWorkspaceLayout FxWorkspaceLayout::create(const Rect& rect, float scale) {
    const float s = scale >= 0.0f ? scale : 0.0f;  // NaN fails the comparison
    const float width = rect.max.x - rect.min.x;
    // At scale 1 a width of 1000 gives 290; a width of 800 gives 232, which is raised to 268.
    const float lead = clamp_between(0.29f * width, 268.0f * s, 365.0f * s);
    const float top = rect.min.y + 50.0f * s;
    const float first_end = rect.min.x + 0.56f * lead;
    return {
        {rect.min, {rect.max.x, top}},
        {{rect.min.x, top}, {first_end, rect.max.y}},
        {{first_end + 6.0f * s, top}, {rect.min.x + lead, rect.max.y}},
        {{rect.min.x + lead + 6.0f * s, top}, rect.max},
    };
}

}  // namespace vantrel_amp_ui
