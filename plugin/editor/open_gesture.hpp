#pragma once

// The guard of an open edit gesture on the drop (id 103).

#include <utility>

#include "talvo/gui/toolkit/editor.hpp"

namespace quorl::editor {

// An open edit gesture on the drop. It keeps its own copy of the host
// context, so it can end the gesture whenever it is released: at the end of
// the drag, or when the session that holds it goes away in the middle of one.
class OpenGesture {
public:
    // Sends begin_edit(103).
    static OpenGesture begin(const talvo::gui::HostContext& host);
    OpenGesture(OpenGesture&& other) noexcept;
    OpenGesture& operator=(OpenGesture&& other) noexcept;
    OpenGesture(const OpenGesture&) = delete;
    OpenGesture& operator=(const OpenGesture&) = delete;
    // Sends end_edit(103) once.
    ~OpenGesture();

private:
    explicit OpenGesture(talvo::gui::HostContext host) : host_(std::move(host)) {}
    void end() noexcept;

    talvo::gui::HostContext host_;
    bool open_ = true;
};

}  // namespace quorl::editor
