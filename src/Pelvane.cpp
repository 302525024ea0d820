// The CPLD component driver: -i (the component identifier from "package.xml",
// the installed CPLD version from the controller, the inventory document) and
// -u (the new image staged on the controller's storage for the next reboot,
// the execution document), with the messages of "ErrorCodes.xml". The reading
// of "package.xml" is PackageDescription's, next to the package folder; the
// rule that takes the component identifier from it and the reader of
// "ErrorCodes.xml" log under this file's tag, so they stay here.
#include "Pelvane.h"

#include <libxml/parser.h>
#include <tavipm/tavipm.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CDebugLogger.h"
#include "CPlatform.h"
#include "ConsoleProgress.h"
#include "DriverStatus.h"
#include "PackageManifests.h"
#include "PackageDescription.h"
#include "PackageFiles.h"
#include "PackageFolder.h"
#include "PayloadImage.h"
#include "XmlFile.h"
#include "host/host.h"
#include "host/scoped.h"
#include "secureKavel.h"

namespace {

const char* const kPelvaneTag = "..\\..\\src\\Pelvane";
const char* const kLibraryName = "tavipm64.dll";
const char* const kVersionFunction = TAVIPM_OEM_GET_CPLD_VERSION_NAME;
const char* const kCatalogue = "ErrorCodes.xml";

// The library's installer puts it into the system directory, and only there
// is it the machine's: a file of its name beside the program, in the package
// folder or on PATH may be anybody's, and would run in this elevated process.
// Empty when the system directory cannot be read.
std::string libraryInSystemDirectory() {
    std::vector<char> directory(host::MAX_PATH, '\0');
    const host::Dword length = host::get().GetSystemDirectoryA(
        directory.data(), static_cast<host::Dword>(directory.size()));
    if (length == 0 || length >= directory.size()) {
        return {};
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

// The constructor never fails outwardly: every problem of the storage session
// ends in `ready` being false, which only the update consults.
Pelvane::Pelvane(bool ownsHost)
    : ownsHost(ownsHost), ready(true), logger(CDebugLogger::getInstance()) {
    if (host::get().standardErrorIsConsole()) {
        progress = std::make_unique<ConsoleProgress>(host::get().standardError());
    }
    if (!ownsHost) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Storage session not opened: another run holds the host");
        ready = false;
        return;
    }
    session.reset(new (std::nothrow) secureKavel());
    if (!session) {
        logger->logMessage(kPelvaneTag, __LINE__, "Creating secureKavel object failed");
        ready = false;
        return;
    }
    session->progress = progress.get();
    if (getErrorCode(session.get()) != toByte(StorageStatus::kSuccess)) {
        logger->logMessage(kPelvaneTag, __LINE__, "secureKavel object creation errors");
        ready = false;
        return;
    }
    // What the driver needs to know is in sessionReady and kavelKind below.
    (void)session->openSession();
    if (session->sessionReady) {
        if (session->kavelKind != 1) {
            logger->logMessage(kPelvaneTag, __LINE__, "Full Kavel System not found");
            ready = false;
        }
    } else {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not init Secure Kavel");
        ready = false;
    }
}

// The session goes first: it ends the controller session and puts the host
// back before the record and the writer go.
Pelvane::~Pelvane() {
    session.reset();
}

std::string Pelvane::update() {
    logger->logMessage(kPelvaneTag, __LINE__, "Entering Pelvane::update");
    int status = toCode(DriverStatus::kSuccess);
    if (ready) {
        logger->logMessage(kPelvaneTag, __LINE__, "VOSK initialized successfully");
        reportProgress(StagingProgress::Step::kSession);
        status = getCPLDVersion();
        if (status == toCode(DriverStatus::kSuccess)) {
            status = updateFirmware();
        }
    } else {
        logger->logMessage(kPelvaneTag, __LINE__, "CPLD RIX VOSK Initialization failed");
        status = toCode(DriverStatus::kSessionUnusable);
    }
    reportProgress(status == toCode(DriverStatus::kSuccess) ? StagingProgress::Step::kDone
                                                            : StagingProgress::Step::kFailed);
    record.displayName = "CPLD";
    record.status = status;
    record.message = getErrorMessage(status);
    logger->logMessage(kPelvaneTag, __LINE__, record.message);
    return writer.writeExecution(record);
}

void Pelvane::reportProgress(StagingProgress::Step step) {
    if (progress) {
        progress->report(step, 0, 0, 0, 0);
    }
}

int Pelvane::updateFirmware() {
    logger->logMessage(kPelvaneTag, __LINE__, "Entering Pelvane::updateFirmware");
    logger->logMessage(kPelvaneTag, __LINE__, "VOSK initialized successfully");
    if (getCompInfoFromFile("package.xml") != toCode(DriverStatus::kSuccess)) {
        logger->logMessage(kPelvaneTag, __LINE__, "Error reading package.xml");
        return toCode(DriverStatus::kSessionUnusable);
    }
    logger->logMessage(kPelvaneTag, __LINE__,
                       "Retrieved Component ID: " + record.componentId + " from package.xml");

    // Every failure below leaves the copy list open: the session's destructor
    // ends the controller session at the end of the run all the same.
    if (!session->StartCopyFile()) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "StartCopyFile Error : " + std::to_string(session->lastError));
        return toCode(DriverStatus::kCopyFailed);
    }
    logger->logMessage(kPelvaneTag, __LINE__, "StartCopyFile done successfully");

    std::vector<FileEntry> list;
    const int built = mkFileList("payload", list, "kav022");
    if (built != toCode(DriverStatus::kSuccess)) {
        logger->logMessage(kPelvaneTag, __LINE__, "No files in Payload");
        return built;
    }
    logger->logMessage(kPelvaneTag, __LINE__, "FileList constructed successfully");

    const StagingPlan plan = armLast(list);
    for (const auto& [entries, phase] : {std::pair{&plan.payload, StagingPhase::kPayload},
                                         std::pair{&plan.arming, StagingPhase::kArming},
                                         std::pair{&plan.disarming, StagingPhase::kDisarming}}) {
        for (const FileEntry& entry : *entries) {
            if (!session->AddFile(entry.source, entry.destination, entry.mode, phase)) {
                logger->logMessage(kPelvaneTag, __LINE__, "Could not AddFiles to FileList");
                return toCode(DriverStatus::kInstructionRefused);
            }
        }
    }
    logger->logMessage(kPelvaneTag, __LINE__, "Files added to Payload List successfully");

    if (!session->CompleteCopyFile()) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "CompleteCopyFile Error : " + std::to_string(session->lastError));
        return toCode(DriverStatus::kCopyFailed);
    }
    logger->logMessage(kPelvaneTag, __LINE__, "Payload copied and copy verified successfully");

    if (!session->EndCopyFile()) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "EndCopyFile Error : " + std::to_string(session->lastError));
        return toCode(DriverStatus::kCopyFailed);
    }
    list.clear();
    logger->logMessage(kPelvaneTag, __LINE__, "Freed allocated memory");
    return toCode(DriverStatus::kSuccess);
}

int Pelvane::mkFileList(const std::string& payloadFolder, std::vector<FileEntry>& list,
                        const std::string& partitionFolder) {
    logger->logMessage(kPelvaneTag, __LINE__, "Entering Pelvane::mkFileList");
    const std::string& id = record.componentId;
    // The identifier becomes a file name here, a folder on the controller
    // and a word of the task's command line: one that could name anything
    // else, or nothing, is refused before a file is written or an
    // instruction made.
    if (!componentIdNamesOneFolder(id)) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           id.empty() ? std::string("Component ID is empty: package.xml names no "
                                                    "device to update")
                                      : "Component ID " + printableForLog(id) +
                                            " cannot name a file or a storage folder");
        return toCode(DriverStatus::kCopyFailed);
    }
    // The wrapper manifest is written into the package folder: over a file
    // the package or this run reads, it would leave the package unusable or
    // the document written over the manifest.
    const std::string manifestName = id + ".xml";
    if (const std::string taken = packageFileAt(manifestName); !taken.empty()) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Component ID " + id + " cannot name the wrapper manifest: " + taken +
                               " is a file of the package");
        return toCode(DriverStatus::kCopyFailed);
    }
    if (documentDestination.isInPackage(manifestName)) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Component ID " + id + " cannot name the wrapper manifest: " +
                               manifestName + " is where -o writes the document");
        return toCode(DriverStatus::kCopyFailed);
    }
    const std::string folder = packageFolder();
    if (folder.empty()) {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not get current working directory");
        return toCode(DriverStatus::kCopyFailed);
    }
    const std::string payload = folder + "\\" + payloadFolder;
    const PayloadSearch found = searchPayload(payload, folder);
    if (!found.started) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Could not create handle to get files in Payload Directory");
        return toCode(DriverStatus::kCopyFailed);
    }

    const std::string packageDescription = payload + "\\..\\package.xml";
    if (host::get().GetFileAttributesA(packageDescription.c_str()) ==
        host::INVALID_FILE_ATTRIBUTES) {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not stat file " + packageDescription);
        return toCode(DriverStatus::kCopyFailed);
    }

    // The image is the one entry of the folder meant as an image
    // (PayloadImage.h); everything else is passed over, links that lead
    // elsewhere with a line each.
    if (found.leavesThePackage) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Payload Directory is a link that does not lead into the package "
                           "folder");
    }
    for (const std::string& link : found.strayLinks) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Passed over " + printableForLog(link) +
                               " in Payload: a link that does not lead to a .jbc file in the "
                               "Payload Directory");
    }
    if (found.images.empty()) {
        logger->logMessage(kPelvaneTag, __LINE__, "Payload not found");
        return toCode(DriverStatus::kCopyFailed);
    }
    if (found.images.size() > 1) {
        std::string names;
        for (const std::string& name : found.images) {
            names += (names.empty() ? "" : ", ") + printableForLog(name);
        }
        logger->logMessage(kPelvaneTag, __LINE__,
                           "More than one image in Payload, none is staged: " + names);
        return toCode(DriverStatus::kCopyFailed);
    }
    const std::string& image = found.images.front();
    if (!isImageName(image)) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Image file name " + printableForLog(image) +
                               " does not end in .jbc: the controller installs no other image");
        return toCode(DriverStatus::kCopyFailed);
    }
    if (!nameFitsManifest(image)) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           "Image file name " + printableForLog(image) +
                               " cannot be written into the update manifest");
        return toCode(DriverStatus::kCopyFailed);
    }

    // Two generations of the component: current/ is moved to previous/ (the
    // older previous/ goes) and made afresh. A dirmake's source is not used.
    const std::string component = partitionFolder + "/" + id;
    list.push_back({payload + "\\" + id, component, dirmake});
    list.push_back({component + "/previous", "", dirdelete});
    list.push_back({component + "/current", component + "/previous", dirmove});
    list.push_back({payload + "\\" + id, component + "/current", dirmake});
    list.push_back({packageDescription, component + "/current/package.xml", filecopy});
    list.push_back({payload + "\\" + image, component + "/current/" + image, filecopy});

    const std::string manifest = payload + "\\..\\" + manifestName;
    if (!writeManifest(manifest, wrapperManifestText(id))) {
        return toCode(DriverStatus::kCopyFailed);
    }
    list.push_back({manifest, component + "/" + manifestName, filecopy});

    const std::string taskRecord = payload + "\\..\\ssibinput.xml";
    if (!writeManifest(taskRecord, taskRecordText(id))) {
        return toCode(DriverStatus::kCopyFailed);
    }
    list.push_back({taskRecord, "", ssib});
    return toCode(DriverStatus::kSuccess);
}

// The file is replaced; text mode gives it the platform's line end. A file
// that could not be written whole is reported, never staged half-written.
bool Pelvane::writeManifest(const std::string& path, const std::string& text) {
    logger->logMessage(kPelvaneTag, __LINE__, path);
    switch (host::writeWholeFile(path, text + "\n", host::OpenMode::kWriteTruncate,
                                 host::TextMode::kText)) {
        case host::WriteOutcome::kNotOpened:
            logger->logMessage(kPelvaneTag, __LINE__,
                               "Could not open file " + path + " for writing");
            return false;
        case host::WriteOutcome::kNotWritten:
            logger->logMessage(kPelvaneTag, __LINE__, "Could not write file " + path);
            return false;
        case host::WriteOutcome::kWritten:
            break;
    }
    logger->logMessage(kPelvaneTag, __LINE__, text);
    return true;
}

std::string Pelvane::inventory() {
    logger->logMessage(kPelvaneTag, __LINE__, "Entering Pelvane::inventory");
    int status = getCompInfoFromFile("package.xml");
    // The controller is not bothered for a package that cannot be identified.
    if (status == toCode(DriverStatus::kSuccess)) {
        if (ownsHost && session &&
            getErrorCode(session.get()) == toByte(StorageStatus::kJournalUnwritable)) {
            // Reading the version may install the access library, a change
            // of the host that the session journal could not record.
            logger->logMessage(kPelvaneTag, __LINE__,
                               "Version not read: the session journal cannot be written");
            status = toCode(DriverStatus::kLibraryUnavailable);
        } else if (ownsHost) {
            status = getCPLDVersion();
        } else {
            // Reading the version may install and uninstall the access
            // library, under the feet of the run that holds the host.
            logger->logMessage(kPelvaneTag, __LINE__,
                               "Version not read: another run holds the host");
            status = toCode(DriverStatus::kLibraryUnavailable);
        }
    }
    record.displayName = "CPLD";
    record.status = status;
    record.message = getErrorMessage(status);
    return writer.writeInventory(record);
}

int Pelvane::getCompInfoFromFile(const std::string& fileName) {
    logger->logMessage(kPelvaneTag, __LINE__, "Entering Pelvane::getCompInfoFromFile");
    const std::string path = packageFolderPath(fileName);
    if (path.empty()) {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not get current working directory");
        return toCode(DriverStatus::kPackageUnusable);
    }

    const std::optional<PackageDescription> package = readPackageDescription(path);
    if (!package) {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not parse file " + path);
        return toCode(DriverStatus::kPackageUnusable);
    }
    if (!package->hasRoot) {
        logger->logMessage(kPelvaneTag, __LINE__, "Possibly Empty Document " + path);
        return toCode(DriverStatus::kPackageUnusable);
    }
    if (package->softwareComponent) {
        const std::optional<std::string>& vendorVersion = package->vendorVersion;
        if (!vendorVersion || vendorVersion->empty()) {
            logger->logMessage(kPelvaneTag, __LINE__,
                               "vendorVersion attribute of SoftwareComponent not found");
            return toCode(DriverStatus::kPackageUnusable);
        }
    }

    for (const std::vector<PackageDeviceNode>& nodes : package->supportedDevices) {
        // In an indented package the first child is the blank text before the
        // first Device; only that one Device names the component.
        if (nodes.size() < 2 || !nodes[1].device) {
            continue;
        }
        const std::optional<std::string>& componentId = nodes[1].componentId;
        if (!componentId || componentId->empty()) {
            logger->logMessage(kPelvaneTag, __LINE__,
                               "componentID attribute of Device in SupportedDevices not found");
            return toCode(DriverStatus::kPackageUnusable);
        }
        record.componentId = *componentId;
    }
    return toCode(DriverStatus::kSuccess);
}

int Pelvane::getCPLDVersion() {
    if (CPlatform::installKora() != 0) {
        logger->logMessage(kPelvaneTag, __LINE__, "Install KORA failed");
        return toCode(DriverStatus::kLibraryUnavailable);
    }

    // Freed before the library is uninstalled below.
    const std::string libraryPath = libraryInSystemDirectory();
    host::ScopedLibrary library(libraryPath.empty() ? nullptr
                                                    : CPlatform::loadLibrary(libraryPath));
    if (!library) {
        logger->logMessage(kPelvaneTag, __LINE__, "Load KORA Library failed using absolute path");
        // A library this run installed is taken away again even though it
        // would not load: left behind, every later run would take it for
        // a pre-existing installation and never replace it.
        if (CPlatform::uninstallKora() != 0) {
            host::get().standardError() << "Unistall of kora failed" << std::endl;
        }
        return toCode(DriverStatus::kLibraryUnavailable);
    }
    logger->logMessage(kPelvaneTag, __LINE__, "Load KORA Library success using absolute path");

    std::int32_t status = toCode(DriverStatus::kSuccess);
    std::uint8_t* response = nullptr;
    auto getVersion = reinterpret_cast<PFN_TAVIPMOEMGetCPLDVersion>(
        CPlatform::getProcAddress(library.get(), kVersionFunction));
    if (getVersion == nullptr) {
        logger->logMessage(kPelvaneTag, __LINE__, "failed to get function TAVIPMOEMGetCPLDVersion");
        status = toCode(DriverStatus::kLibraryUnavailable);
    } else {
        std::uint32_t unused = 0;
        response = getVersion(0, 1000, &unused, &status);
    }
    if (status != toCode(DriverStatus::kSuccess) || response == nullptr) {
        logger->logMessage(kPelvaneTag, __LINE__,
                           " IPMI command: TAVIPMOEMGetCPLDVersion failed: status:");
        status = toCode(DriverStatus::kLibraryUnavailable);
    } else {
        // Read before the library goes: the block is the library's memory.
        record.version = versionText(response);
    }

    library.reset();
    if (CPlatform::uninstallKora() != 0) {
        host::get().standardError() << "Unistall of kora failed" << std::endl;
        status = toCode(DriverStatus::kLibraryUnavailable);
    }
    return status;
}

std::string Pelvane::getErrorMessage(int code) {
    const std::string key = std::to_string(code);
    if (code < 0) {
        const std::string text = "Internal Error. Code: " + key;
        logger->logMessage(kPelvaneTag, __LINE__, text);
        return text;
    }

    const std::string path = packageFolderPath(kCatalogue);
    if (path.empty()) {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not get current working directory");
        return "Could not get CWD";
    }

    // Released on every way out, not only after a successful look-up.
    XmlDocument document = readXmlFile(path);
    if (!document) {
        logger->logMessage(kPelvaneTag, __LINE__, "Could not Parse Error Messages File");
        return "Error Messages File not found";
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr) {
        logger->logMessage(kPelvaneTag, __LINE__, "Empty Error Messages file");
        return "Error Messages File is Empty";
    }
    if (!isElement(root, "ErrorCodes")) {
        logger->logMessage(kPelvaneTag, __LINE__, "Malformed XML in Error Messages File");
        return "Malformed XML in Error Messages File";
    }

    // Codes are compared as text: "058" or " 58 " is not 58.
    std::string message;
    for (xmlNode* entry = root->children; entry != nullptr; entry = entry->next) {
        if (!isElement(entry, "ErrorCode") || attributeText(entry, "CodeNo") != key) {
            continue;
        }
        logger->logMessage(kPelvaneTag, __LINE__, "Error Message found");
        message = attributeText(entry, "Discription").value_or("");
        break;
    }
    if (message.empty()) {
        logger->logMessage(kPelvaneTag, __LINE__, "Unknown Error Code");
        return "Unknown Error Code";
    }
    document.reset();
    xmlCleanupParser();
    return message;
}
