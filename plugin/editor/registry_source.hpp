#pragma once

// The desktop's accessibility flags on Windows, from the registry query tool
// `reg` (run through a Spawner, so with no console window): high contrast
// from bit 0 of HKCU\Control Panel\Accessibility\HighContrast Flags, reduced
// motion from HKCU\Control Panel\Desktop\WindowMetrics MinAnimate being "0".
// A missing tool, a failure or unexpected output reads off.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/editor/os_query.hpp"

namespace quorl::editor {

// An unsigned 32-bit number as `reg` prints REG_DWORD values: "0x" (lower
// case x) then hexadecimal digits of either case, else decimal digits; one
// "+" may lead the digits in both forms. None for anything else, no digits,
// or a value above 4294967295.
std::optional<std::uint32_t> parse_registry_number(std::string_view token);

// The answers to the two registry questions (their output, none on failure).
bool high_contrast_from_registry(const std::optional<std::string>& output);
bool reduced_motion_from_registry(const std::optional<std::string>& output);

class RegistrySource final : public OsViewSource {
public:
    explicit RegistrySource(Spawner spawner);
    ViewPrefs query(std::stop_token stop) override;

private:
    Spawner spawner_;
};

}  // namespace quorl::editor
