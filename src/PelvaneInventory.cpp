// -i: the component identifier from "package.xml" and the installed CPLD
// version from the controller, reported in the inventory document.
#include <tavipm/tavipm.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "CDebugLogger.h"
#include "CPlatform.h"
#include "Pelvane.h"
#include "XmlFile.h"
#include "host/host.h"

namespace {

const char* const kTag = "..\\..\\src\\Pelvane";
const char* const kLibraryName = "tavipm64.dll";
const char* const kVersionFunction = "TAVIPMOEMGetCPLDVersion";

constexpr int kSuccess = 0;
constexpr int kLibraryUnavailable = 15;
constexpr int kPackageUnusable = 58;

// The library's installer puts it into the system directory, so that is where
// a load by its bare name that failed for any other reason tries again.
std::string libraryInSystemDirectory() {
    std::vector<char> directory(host::MAX_PATH, '\0');
    const host::Dword length = host::get().GetSystemDirectoryA(
        directory.data(), static_cast<host::Dword>(directory.size()));
    if (length == 0 || length >= directory.size()) {
        directory.assign(1, '\0');
    }
    return std::string(directory.data()) + "\\" + kLibraryName;
}

// Major, minor and revision are signed bytes on the wire. Three bytes of 0x80
// or more print as up to 14 characters ("-128.-128.-128"); the whole text is
// kept, since a shortened one would report a version that is not installed.
std::string versionText(const std::uint8_t* response) {
    char text[16] = {};
    std::snprintf(text, sizeof text, "%d.%d.%d",
                  static_cast<int>(static_cast<std::int8_t>(response[0])),
                  static_cast<int>(static_cast<std::int8_t>(response[1])),
                  static_cast<int>(static_cast<std::int8_t>(response[2])));
    return text;
}

}  // namespace

std::string Pelvane::inventory() {
    logger->logMessage(kTag, __LINE__, "Entering Pelvane::inventory");
    int status = getCompInfoFromFile("package.xml");
    // The controller is not bothered for a package that cannot be identified.
    if (status == kSuccess) {
        status = getCPLDVersion();
    }
    record.displayName = "CPLD";
    record.status = status;
    record.message = getErrorMessage(status);
    return writer.writeInventory(record);
}

int Pelvane::getCompInfoFromFile(const std::string& fileName) {
    logger->logMessage(kTag, __LINE__, "Entering Pelvane::getCompInfoFromFile");
    std::vector<char> directory(1024, '\0');
    host::get().GetCurrentDirectoryA(static_cast<host::Dword>(directory.size()), directory.data());
    if (directory[0] == '\0') {
        logger->logMessage(kTag, __LINE__, "Could not get current working directory");
        return kPackageUnusable;
    }
    const std::string path = std::string(directory.data()) + "\\" + fileName;

    XmlDocument document = readXmlFile(path);
    if (!document) {
        logger->logMessage(kTag, __LINE__, "Could not parse file " + path);
        return kPackageUnusable;
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr) {
        logger->logMessage(kTag, __LINE__, "Possibly Empty Document " + path);
        return kPackageUnusable;
    }
    if (isElement(root, "SoftwareComponent")) {
        const auto vendorVersion = attributeText(root, "vendorVersion");
        if (!vendorVersion || vendorVersion->empty()) {
            logger->logMessage(kTag, __LINE__,
                               "vendorVersion attribute of SoftwareComponent not found");
            return kPackageUnusable;
        }
    }

    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (!isElement(child, "SupportedDevices")) {
            continue;
        }
        // In an indented package the first child is the blank text before the
        // first Device; only that one Device names the component.
        xmlNode* device = child->children != nullptr ? child->children->next : nullptr;
        if (!isElement(device, "Device")) {
            continue;
        }
        const auto componentId = attributeText(device, "componentID");
        if (!componentId || componentId->empty()) {
            logger->logMessage(kTag, __LINE__,
                               "componentID attribute of Device in SupportedDevices not found");
            return kPackageUnusable;
        }
        record.componentId = *componentId;
    }
    return kSuccess;
}

int Pelvane::getCPLDVersion() {
    if (CPlatform::installKora() != 0) {
        logger->logMessage(kTag, __LINE__, "Install KORA failed");
        return kLibraryUnavailable;
    }

    host::Module library = CPlatform::loadLibrary(kLibraryName);
    if (library != nullptr) {
        logger->logMessage(kTag, __LINE__, "Load KORA Library success using relative path");
    } else {
        logger->logMessage(kTag, __LINE__, "Load KORA Library failed using relative path");
        library = CPlatform::loadLibrary(libraryInSystemDirectory());
        if (library == nullptr) {
            logger->logMessage(kTag, __LINE__, "Load KORA Library failed using absolute path");
            // A library this run installed is taken away again even though it
            // would not load: left behind, every later run would take it for
            // a pre-existing installation and never replace it.
            if (CPlatform::uninstallKora() != 0) {
                host::get().standardError() << "Unistall of kora failed" << std::endl;
            }
            return kLibraryUnavailable;
        }
        logger->logMessage(kTag, __LINE__, "Load KORA Library success using absolute path");
    }

    std::int32_t status = kSuccess;
    std::uint8_t* response = nullptr;
    auto getVersion = reinterpret_cast<PFN_TAVIPMOEMGetCPLDVersion>(
        CPlatform::getProcAddress(library, kVersionFunction));
    if (getVersion == nullptr) {
        logger->logMessage(kTag, __LINE__, "failed to get function TAVIPMOEMGetCPLDVersion");
        status = kLibraryUnavailable;
    } else {
        std::uint32_t unused = 0;
        response = getVersion(0, 1000, &unused, &status);
    }
    if (status != kSuccess || response == nullptr) {
        logger->logMessage(kTag, __LINE__,
                           " IPMI command: TAVIPMOEMGetCPLDVersion failed: status:");
        status = kLibraryUnavailable;
    } else {
        // Read before the library goes: the block is the library's memory.
        record.version = versionText(response);
    }

    CPlatform::freeLibrary(library);
    if (CPlatform::uninstallKora() != 0) {
        host::get().standardError() << "Unistall of kora failed" << std::endl;
        status = kLibraryUnavailable;
    }
    return status;
}
