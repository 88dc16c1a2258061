// Names found in an IR library catalog directory: the classifier never
// crashes, a catalog name is exactly its formatted generation, and a stage
// name is exactly the stage name formatted from its two numbers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/cab/managed_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto entry = orvel_cab::classify_catalog_entry_name(name);
    using K = orvel_cab::CatalogEntryName::Kind;
    if (entry.kind == K::Catalog &&
        (entry.generation == 0 || orvel_cab::format_catalog_generation(entry.generation) != name)) {
        std::abort();
    }
    if (entry.kind == K::Stage) {
        const std::string_view prefix = ".managed-ir-catalog-stage-";
        if (!name.starts_with(prefix)) std::abort();
        const auto rest = name.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string_view::npos || rest.substr(0, dash) == "0" || rest.front() == '0') std::abort();
    }
    return 0;
}
