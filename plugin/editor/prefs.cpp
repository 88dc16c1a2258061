/*
 * Keeps a session's two view flags in step with the settings file and the desktop. new_session()
 * derives the path from the environment, parses the file and takes its values first; a flag the
 * file leaves out starts off and waits for the desktop, marked by os_pending. fill_from_os() may
 * be called again and again until the answer arrives and clears that mark. record_toggle() ends
 * the wait, makes both flags file-given and saves them through a temporary file and a rename.
 */
#include "plugin/editor/prefs.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <system_error>
#include <vector>

#include "platform/environment.hpp"
#include "platform/text_form.hpp"
#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/editor/prefs_io.hpp"
#include "plugin/editor/unicode_text.hpp"

namespace quorl::editor {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* name) { return platform::environment_variable(name); }

// An empty or relative value would put the file wherever the host happens to
// run, so it counts as unset.
bool usable(const std::optional<std::string>& value) { return value && platform::path_from_utf8(*value).is_absolute(); }

std::string_view kind_name(SaveError::Kind kind) {
    switch (kind) {
        case SaveError::Kind::CreateFolder: return "CreateFolder";
        case SaveError::Kind::WriteTemporary: return "WriteTemporary";
        case SaveError::Kind::Replace: return "Replace";
    }
    return "Unknown";
}

std::string optional_text(const std::optional<bool>& value) {
    return value ? platform::to_text(*value) : std::string("none");
}

// "1"/"true" on, "0"/"false" off, anything else not given.
std::optional<bool> flag_value(std::string_view value) {
    if (value == "1" || value == "true") return true;
    if (value == "0" || value == "false") return false;
    return std::nullopt;
}

// Lines at LF; a CR right before an LF goes with it; a last line without LF
// is a line; an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text` and must not outlive it. For example "a\r\n\nb" gives "a", an
    // empty line and "b".
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        std::string_view line = text.substr(pos, lf - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        pos = lf + 1;
    }
    return lines;
}

}  // namespace

std::string to_string(const ViewPrefs& prefs) {
    return platform::text_fields("ViewPrefs", {{"high_contrast", platform::to_text(prefs.high_contrast)},
                                               {"reduced_motion", platform::to_text(prefs.reduced_motion)}});
}

std::string to_string(const FileFlags& flags) {
    return platform::text_fields("FileFlags", {{"high_contrast", optional_text(flags.high_contrast)},
                                               {"reduced_motion", optional_text(flags.reduced_motion)}});
}

std::string to_string(const SaveError& error) {
    return platform::text_fields(kind_name(error.kind), {{"os_error", platform::to_text(error.os_error)}});
}

ViewEnvironment ViewEnvironment::from_process() {
    return {variable("LOCALAPPDATA"), variable("APPDATA"), variable("XDG_CONFIG_HOME"), variable("HOME")};
}

namespace prefs {

// The first usable variable wins, on every platform. With XDG_CONFIG_HOME set to the relative
// "cfg" and HOME to "/home/u", the base is "/home/u/.config"; with none usable there is no path
// and nothing is read or saved.
std::optional<fs::path> default_path(const ViewEnvironment& environment) {
    fs::path base;
    if (usable(environment.localappdata)) {
        base = platform::path_from_utf8(*environment.localappdata);
    } else if (usable(environment.appdata)) {
        base = platform::path_from_utf8(*environment.appdata);
    } else if (usable(environment.xdg_config_home)) {
        base = platform::path_from_utf8(*environment.xdg_config_home);
    } else if (usable(environment.home)) {
        base = platform::path_from_utf8(*environment.home) / u8".config";
    } else {
        return std::nullopt;
    }
    return base / platform::path_from_utf8(k_vendor_folder) / platform::path_from_utf8(k_product_folder) /
           platform::path_from_utf8(k_file_name);
}

std::optional<fs::path> default_path() { return default_path(ViewEnvironment::from_process()); }

FileFlags parse(std::string_view bytes) {
    const auto raw = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // One invalid byte anywhere drops the whole file, even when the lines before it are good.
    if (!platform::is_valid_utf8(raw)) return {};
    const std::vector<std::string_view> lines = split_lines(bytes);
    if (lines.empty() || trim_whitespace(lines.front()) != k_header) return {};
    FileFlags flags;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Splits at the first '=', so "high_contrast=1=0" has the value "1=0", which counts as not
        // given. Lines without '=' and unknown keys are passed over.
        const std::size_t eq = lines[i].find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_whitespace(lines[i].substr(0, eq));
        const std::optional<bool> value = flag_value(trim_whitespace(lines[i].substr(eq + 1)));
        if (key == "high_contrast") {
            // Assigned even when the value is not recognised, so the last line for a key decides:
            // "high_contrast=1" followed by "high_contrast=maybe" ends as not given.
            flags.high_contrast = value;
        } else if (key == "reduced_motion") {
            flags.reduced_motion = value;
        }
    }
    return flags;
}

FileFlags load(const fs::path& path) {
    const std::optional<std::string> bytes = read_small_regular_file(path);
    return bytes ? parse(*bytes) : FileFlags{};
}

std::string file_text(bool high_contrast, bool reduced_motion) {
    std::string text(k_header);
    text += "\nhigh_contrast=";
    text += high_contrast ? '1' : '0';
    text += "\nreduced_motion=";
    text += reduced_motion ? '1' : '0';
    text += '\n';
    return text;
}

fs::path temporary_path(const fs::path& path) {
    fs::path temporary = path;
    // Only the last extension is replaced, so "kelvane-view-v1.txt" becomes
    // "kelvane-view-v1.txt.tmp". It stays in the same folder, which keeps the later rename within
    // one directory.
    temporary.replace_extension(u8".txt.tmp");
    return temporary;
}

std::expected<void, SaveError> save(const fs::path& path, bool high_contrast, bool reduced_motion) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        // An existing folder is no error here, so repeated saves pass straight through.
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(SaveError{SaveError::Kind::CreateFolder, ec.value()});
    }
    const fs::path temporary = temporary_path(path);
    // The text is complete and synced before the rename, so the settings name never refers to a
    // half-written file.
    if (const int error = write_synced(temporary, file_text(high_contrast, reduced_motion)); error != 0) {
        remove_file(temporary);  // a folder in its place stays
        return std::unexpected(SaveError{SaveError::Kind::WriteTemporary, error});
    }
    if (const int error = replace_file(temporary, path); error != 0) {
        remove_file(temporary);
        return std::unexpected(SaveError{SaveError::Kind::Replace, error});
    }
    sync_folder(folder);
    return {};
}

std::optional<ViewPrefs> os_prefs() { return OsQuery::process().prefs(); }

Session new_session(const ViewEnvironment& environment, OsQuery& os) {
    Session session;
    session.settings_path = default_path(environment);
    const FileFlags file = session.settings_path ? load(*session.settings_path) : FileFlags{};
    session.file_high_contrast = file.high_contrast;
    session.file_reduced_motion = file.reduced_motion;
    session.high_contrast = file.high_contrast.value_or(false);
    session.reduced_motion = file.reduced_motion.value_or(false);
    // One missing flag is enough: a file with only "high_contrast=1" still waits for the desktop's
    // reduced motion.
    session.os_pending = !file.high_contrast || !file.reduced_motion;
    fill_from_os(session, os);
    return session;
}

void fill_from_os(Session& session, OsQuery& os) {
    // Checked before os.prefs(), so a session whose file gave both flags does not start the query.
    if (!session.os_pending) return;
    const std::optional<ViewPrefs> answer = os.prefs();
    // os_pending stays set, so a later call tries again; until then the flags keep their present
    // values.
    if (!answer) return;
    // A file value wins even when it is off: file off and desktop on gives off, while no file
    // value and desktop on gives on.
    session.high_contrast = session.file_high_contrast.value_or(answer->high_contrast);
    session.reduced_motion = session.file_reduced_motion.value_or(answer->reduced_motion);
    session.os_pending = false;
}

void fill_from_os(Session& session) { fill_from_os(session, OsQuery::process()); }

void record_toggle(Session& session, bool high_contrast, bool reduced_motion) {
    // Without this a desktop answer arriving later would still be processed for a session whose
    // user has already chosen.
    session.os_pending = false;
    session.file_high_contrast = high_contrast;
    session.file_reduced_motion = reduced_motion;
    session.high_contrast = high_contrast;
    session.reduced_motion = reduced_motion;
    // With no settings path the choice lives only in this session.
    if (session.settings_path) (void)save(*session.settings_path, high_contrast, reduced_motion);
}

}  // namespace prefs
}  // namespace quorl::editor
