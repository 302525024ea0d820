/*
 * Reads an XML package description into a PackageDescription: std::nullopt when the file cannot be
 * read, an empty description with hasRoot false when there is no root element. Otherwise it
 * records whether the root is SoftwareComponent, its vendorVersion attribute, and one list per
 * SupportedDevices child.
 */
#include "PackageDescription.h"

#include <libxml/tree.h>

#include "XmlFile.h"

std::optional<PackageDescription> readPackageDescription(const std::string& path) {
    XmlDocument document = readXmlFile(path);
    if (!document) {
        return std::nullopt;
    }
    PackageDescription description;
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr) {
        return description;
    }
    description.hasRoot = true;
    description.softwareComponent = isElement(root, "SoftwareComponent");
    description.vendorVersion = attributeText(root, "vendorVersion");
    for (xmlNode* devices = root->children; devices != nullptr; devices = devices->next) {
        if (!isElement(devices, "SupportedDevices")) {
            continue;
        }
        std::vector<PackageDeviceNode>& nodes = description.supportedDevices.emplace_back();
        for (xmlNode* node = devices->children; node != nullptr; node = node->next) {
            // Every child node gets an entry, whether it is a Device element or not; entry.device
            // tells them apart, and only Device entries get a componentID.
            PackageDeviceNode& entry = nodes.emplace_back();
            entry.device = isElement(node, "Device");
            if (entry.device) {
                entry.componentId = attributeText(node, "componentID");
            }
        }
    }
    return description;
}
