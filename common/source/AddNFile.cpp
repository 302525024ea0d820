#include <libxml/parser.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "PackageDescription.h"
#include "VoskLog.h"
#include "secureKavel.h"

namespace {

const char* const kAddNFileTag = "..\\..\\common\\source\\AddNFile";
const char* const kPackageFile = "package.xml";

// Every componentID of every Device of every SupportedDevices, in document
// order. A Device without the attribute has no identifier to offer.
std::vector<std::string> collectComponentIds(const PackageDescription& package) {
    std::vector<std::string> ids;
    for (const std::vector<PackageDeviceNode>& nodes : package.supportedDevices) {
        for (const PackageDeviceNode& node : nodes) {
            if (!node.device || !node.componentId) {
                continue;
            }
            ids.push_back(*node.componentId);
            voskDebugLog(kAddNFileTag, __LINE__, "Found comp id:");
            voskDebugLog(kAddNFileTag, __LINE__, ids.back());
        }
    }
    return ids;
}

// Releases the parser's global state once package.xml has been read (its
// document is freed by then), on every way out.
struct ParserCleanup {
    ~ParserCleanup() { xmlCleanupParser(); }
};

}  // namespace

bool secureKavel::getComponentId(std::string& componentId) {
    return operationBoundary(kAddNFileTag, __LINE__, {}, [&] {
        voskDebugLog(kAddNFileTag, __LINE__, "Getting component id from package.xml");
        std::vector<std::string> ids;
        {
            ParserCleanup cleanup;
            const std::optional<PackageDescription> package = readPackageDescription(kPackageFile);
            if (!package) {
                voskDebugLog(kAddNFileTag, __LINE__, "Could not open package.xml");
                raiseKavelStatus(StorageStatus::kPackageXml);
            }
            if (!package->hasRoot) {
                voskDebugLog(kAddNFileTag, __LINE__, "Could not get root node");
                raiseKavelStatus(StorageStatus::kPackageXml);
            }
            if (!package->softwareComponent) {
                voskDebugLog(kAddNFileTag, __LINE__, "Root node is not SoftwareComponent");
                raiseKavelStatus(StorageStatus::kPackageXml);
            }
            ids = collectComponentIds(*package);
        }
        if (ids.empty()) {
            voskDebugLog(kAddNFileTag, __LINE__,
                         "Did not find SupportedDevices or Device or componentID");
            raiseKavelStatus(StorageStatus::kPackageXml);
        }

        std::size_t smallest = 0;
        long smallestValue = std::strtol(ids[0].c_str(), nullptr, 10);
        voskDebugLog(kAddNFileTag, __LINE__, "List of ComponentIds:");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            voskDebugLog(kAddNFileTag, __LINE__, ids[i]);
            long value = std::strtol(ids[i].c_str(), nullptr, 10);
            if (value < smallestValue) {
                voskDebugLog(kAddNFileTag, __LINE__, "This One Smaller");
                smallest = i;
                smallestValue = value;
            }
        }
        componentId = ids[smallest];
        voskDebugLog(kAddNFileTag, __LINE__, "Smallest ComponentId:");
        voskDebugLog(kAddNFileTag, __LINE__, componentId);
        return true;
    });
}
