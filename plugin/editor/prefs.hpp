#pragma once

// The editor's view settings: the settings file "kelvane-view-v1.txt" (where
// it lives, reading, writing), the desktop's answer, and the two steps that
// update a Session from them.
//
// Location: <base>/Vantrel Audio/The Quorl/kelvane-view-v1.txt, where base is
// LOCALAPPDATA, else APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config;
// a variable that is empty or not an absolute path counts as unset. On a
// usual Linux desktop that is ~/.config/Vantrel Audio/The Quorl/.
//
// Format: UTF-8, the header "kelvane-view v1", then lines key=value for
// "high_contrast" and "reduced_motion" with 1/true or 0/false. The writer
// gives exactly three LF-ended lines; the reader is lenient about whitespace
// and CRLF, strict about the header, the values and the encoding.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/editor/os_query.hpp"
#include "plugin/editor/session.hpp"
#include "plugin/editor/view_prefs.hpp"

namespace quorl::editor {

// The variables the settings folder is derived from, as they are set.
struct ViewEnvironment {
    std::optional<std::string> localappdata;
    std::optional<std::string> appdata;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;

    static ViewEnvironment from_process();
};

struct SaveError {
    enum class Kind { CreateFolder, WriteTemporary, Replace };
    Kind kind;
    int os_error = 0;  // errno
    friend bool operator==(const SaveError&, const SaveError&) = default;
};
std::string to_string(const SaveError& error);

namespace prefs {

inline constexpr std::string_view k_vendor_folder = "Vantrel Audio";
inline constexpr std::string_view k_product_folder = "The Quorl";
inline constexpr std::string_view k_file_name = "kelvane-view-v1.txt";
inline constexpr std::string_view k_header = "kelvane-view v1";
// A larger file, or anything but a regular file, gives no values.
inline constexpr std::size_t k_max_file_bytes = 64 * 1024;

std::optional<std::filesystem::path> default_path(const ViewEnvironment& environment);
std::optional<std::filesystem::path> default_path();

// The reader's rules on the file's bytes.
FileFlags parse(std::string_view bytes);
// Opens without blocking (a FIFO at the path gives nothing at once) and reads
// only a regular file of at most k_max_file_bytes; every problem gives no values.
FileFlags load(const std::filesystem::path& path);

std::string file_text(bool high_contrast, bool reduced_motion);
// The temporary file beside the settings file ("...txt.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& path);
// Creates the folder, writes and syncs the temporary file, renames it over
// `path` and syncs the folder. On failure the old settings file is untouched
// and no temporary file is left.
std::expected<void, SaveError> save(const std::filesystem::path& path, bool high_contrast, bool reduced_motion);

// The process's desktop answer (starting its query on the first call).
std::optional<ViewPrefs> os_prefs();

// The session's flags at editor creation: path, file values, effective flags,
// os_pending, then one fill_from_os.
Session new_session(const ViewEnvironment& environment, OsQuery& os);

// Applies the desktop's answer to the flags the file did not give, once it
// is there; starts the query if nobody has. Never waits.
void fill_from_os(Session& session, OsQuery& os);
void fill_from_os(Session& session);

// The user changed a view toggle: both flags become file-given and the file
// is rewritten (a write error is ignored; the session keeps the values).
void record_toggle(Session& session, bool high_contrast, bool reduced_motion);

}  // namespace prefs
}  // namespace quorl::editor
