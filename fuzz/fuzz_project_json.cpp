// "project.json" as the loader sees it: decoded, checked for depth, then every value dumped
// as the load's error texts do.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "features/project/project_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto map = projectjson::decodeObject(text);
        projectjson::requireDepth(map);
        for (const auto& [key, value] : map) {
            (void)value.dump();
        }
    } catch (const std::runtime_error&) {
        // Refused with a readable text: what the loader reports.
    }
    return 0;
}
