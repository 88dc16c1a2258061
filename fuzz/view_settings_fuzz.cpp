// The editor's view settings file from untrusted bytes: the reader never
// crashes, and whatever flags it finds, the writer's text for them reads
// back to the same flags.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/editor/prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorl::editor;
    const FileFlags flags = prefs::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (flags.high_contrast && flags.reduced_motion) {
        const FileFlags again = prefs::parse(prefs::file_text(*flags.high_contrast, *flags.reduced_motion));
        if (again != flags) std::abort();
    }
    return 0;
}
