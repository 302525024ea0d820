#include "cpld_image.h"

#include <sstream>

#include "state.h"

namespace simtool {

std::string makeCpldImage(const std::array<uint8_t, 3>& version) {
    std::string image = "cpldrix demo CPLD image\nversion=" + tavisim::versionText(version) + "\n";
    for (unsigned i = 0; i < 4096; ++i) {
        image += static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return image;
}

std::optional<std::array<uint8_t, 3>> cpldImageVersion(const std::string& image) {
    std::istringstream in(image);
    std::string line;
    for (int n = 0; n < 4 && std::getline(in, line); ++n) {
        std::array<uint8_t, 3> version;
        if (line.rfind("version=", 0) == 0 && tavisim::parseVersion(line.substr(8), &version)) {
            return version;
        }
    }
    return std::nullopt;
}

}  // namespace simtool
