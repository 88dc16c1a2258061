#pragma once

// The editor's two view flags as the desktop gives them, and as the settings
// file gives them (each flag possibly missing).

#include <optional>
#include <string>

namespace quorl::editor {

struct ViewPrefs {
    bool high_contrast = false;
    bool reduced_motion = false;
    friend bool operator==(const ViewPrefs&, const ViewPrefs&) = default;
};
std::string to_string(const ViewPrefs& prefs);

struct FileFlags {
    std::optional<bool> high_contrast;
    std::optional<bool> reduced_motion;
    friend bool operator==(const FileFlags&, const FileFlags&) = default;
};
std::string to_string(const FileFlags& flags);

}  // namespace quorl::editor
