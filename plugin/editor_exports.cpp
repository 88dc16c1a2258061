// The development shell's editor exports: the editor for a record the shell
// owns, and an offscreen screenshot of it.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "plugin/editor/editor.hpp"
#include "plugin/lib/params.hpp"
#include "talvo/gui/screenshot.hpp"
#include "talvo/hot_reload/talvo_hot_reload.h"

#define TALVO_HOT_RELOAD_EXPORT __attribute__((visibility("default")))

namespace {

// The shell's record, borrowed: its handle is not reference-counted, so the
// editor's shared handle must not delete it.
std::shared_ptr<quorl::QuorlParams> borrowed(TalvoRecord* record) {
    return std::shared_ptr<quorl::QuorlParams>(reinterpret_cast<quorl::QuorlParams*>(record),
                                               [](quorl::QuorlParams*) {});
}

// The offset of the first byte that does not continue a valid UTF-8 prefix.
std::size_t first_invalid_offset(std::string_view text) {
    std::size_t valid = text.size();
    while (valid > 0 && !platform::is_valid_utf8(text.substr(0, valid))) --valid;
    return valid;
}

}  // namespace

extern "C" {

TALVO_HOT_RELOAD_EXPORT TalvoEditor* talvo_build_editor(TalvoRecord* record) {
    if (record == nullptr) return nullptr;
    try {
        std::unique_ptr<talvo::gui::Editor> editor = quorl::editor::create(borrowed(record));
        return reinterpret_cast<TalvoEditor*>(editor.release());
    } catch (...) { return nullptr; }
}

// "__talvo_screenshot" is a reserved name in C++: defined under a legal one
// and given its symbol by the assembler label.
TALVO_HOT_RELOAD_EXPORT bool talvo_screenshot_export(TalvoRecord* record, const char* utf8_path,
                                                     double scale) __asm__("__talvo_screenshot");

TALVO_HOT_RELOAD_EXPORT bool talvo_screenshot_export(TalvoRecord* record, const char* utf8_path, double scale) {
    if (record == nullptr || utf8_path == nullptr) return false;
    const std::string_view path(utf8_path, std::strlen(utf8_path));
    if (!platform::is_valid_utf8(path)) {
        std::fprintf(stderr, "[talvo] __talvo_screenshot: invalid UTF-8 in out_path: invalid byte at offset %zu\n",
                     first_invalid_offset(path));
        return false;
    }
    try {
        std::unique_ptr<talvo::gui::Editor> editor = quorl::editor::create(borrowed(record));
        const auto written =
            talvo::gui::write_screenshot(*editor, talvo::gui::HostContext(), scale, std::string(path), 2);
        if (!written) {
            std::fprintf(stderr, "[talvo] __talvo_screenshot: %s\n", talvo::gui::to_string(written.error()).c_str());
            return false;
        }
        return true;
    } catch (...) { return false; }
}

}  // extern "C"
