// The demo CPLD image: a header line, the version line the controller reads
// when it installs the image at reboot ("version=1.0.6"), then filler bytes
// that stand in for the programming data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace simtool {

std::string makeCpldImage(const std::array<uint8_t, 3>& version);
std::optional<std::array<uint8_t, 3>> cpldImageVersion(const std::string& image);

}  // namespace simtool
