#pragma once

// The editor instance's record, owned by the editor object and touched only
// on the GUI thread: where its settings file lives, and the view flags
// (effective, as the settings file gave them, and whether the desktop's
// answer is still to be applied), the note display's watch and the
// register's open gesture.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "plugin/editor/open_gesture.hpp"

namespace quorl::editor {

// The last process-call count the note display saw change, and the GUI's
// input time (seconds) at which it saw it.
struct NoteWatch {
    std::uint32_t blocks = 0;
    double time = 0.0;
    friend bool operator==(const NoteWatch&, const NoteWatch&) = default;
};

struct Session {
    std::optional<std::filesystem::path> settings_path;
    // What every frame paints with: the file's value where it gave one, else
    // the desktop's once applied, else off.
    bool high_contrast = false;
    bool reduced_motion = false;
    // Given by the settings file, or by the last toggle.
    std::optional<bool> file_high_contrast;
    std::optional<bool> file_reduced_motion;
    // A file value is missing and the desktop's answer has not been applied.
    bool os_pending = false;
    // Written only by the note display.
    std::optional<NoteWatch> note_watch;
    // The drag in the register, while one is open. Dropping the session ends
    // its gesture.
    std::optional<OpenGesture> register_gesture;
};

}  // namespace quorl::editor
