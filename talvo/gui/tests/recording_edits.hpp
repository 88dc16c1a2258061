#pragma once

// A host's side of the editor's edits, kept as the gestures arrive, so tests
// can say exactly what a click or an assistive technology's request sent.

#include <cstdint>
#include <vector>

#include "talvo/gui/toolkit/editor.hpp"

namespace talvo::gui::testing {

struct Gesture {
    char kind;  // 'b'egin, 's'et, 'e'nd
    std::uint32_t id;
    double value;
    friend bool operator==(const Gesture&, const Gesture&) = default;
};

class RecordingEdits final : public HostEdits {
public:
    void begin_edit(std::uint32_t id) override { gestures.push_back({'b', id, 0.0}); }
    void set_param(std::uint32_t id, double v) override { gestures.push_back({'s', id, v}); }
    void end_edit(std::uint32_t id) override { gestures.push_back({'e', id, 0.0}); }
    float get_meter(std::uint32_t) const override { return 0.0f; }
    std::vector<Gesture> gestures;
};

}  // namespace talvo::gui::testing
