// "package.xml", the package's description, read once into what the program
// takes from it: whether its root is SoftwareComponent with which
// vendorVersion, and the children of every SupportedDevices element. The
// driver (Pelvane) and the storage session (AddNFile) each apply their own
// rule to it and log under their own tags; the read itself does not log.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One child node of a SupportedDevices element, text between elements
// included: whether it is a Device element, and its componentID attribute.
struct PackageDeviceNode {
    bool device = false;
    std::optional<std::string> componentId;
};

struct PackageDescription {
    bool hasRoot = false;
    bool softwareComponent = false;            // the root element is SoftwareComponent
    std::optional<std::string> vendorVersion;  // of the root element
    // The child nodes of each SupportedDevices element below the root, in
    // document order.
    std::vector<std::vector<PackageDeviceNode>> supportedDevices;
};

// The description in file `path`, or nullopt when the file cannot be opened
// or is not well-formed XML.
[[nodiscard]] std::optional<PackageDescription> readPackageDescription(const std::string& path);
