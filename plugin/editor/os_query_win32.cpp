#include <windows.h>

#include <string>

#include "platform/win32/wide_text.hpp"
#include "plugin/editor/os_query_platform.hpp"
#include "plugin/editor/registry_source.hpp"

namespace quorl::editor {

void name_current_thread(std::string_view name) {
    // SetThreadDescription arrived with Windows 10 1607; looked up so the
    // module still loads where it is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set_description =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description == nullptr) return;
    const auto wide = platform::win32::to_wide(name);
    if (!wide) return;
    set_description(::GetCurrentThread(), wide->c_str());
}

std::shared_ptr<OsViewSource> desktop_view_source() {
    return std::make_shared<RegistrySource>(child_process_spawner());
}

}  // namespace quorl::editor
