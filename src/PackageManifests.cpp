#include "PackageManifests.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace {

// Windows takes at most 255 characters for one file name; "[id].xml" adds 4.
constexpr std::size_t kLongestFileName = 255;
constexpr std::size_t kLongestComponentId = kLongestFileName - 4;

// Characters a Windows file name cannot hold; "\\", "/" and ":" would also
// make the identifier a path of its own. The identifier also goes verbatim
// into both manifests and into the task's command line: white space would
// split the command, and "&", "'" (like '"', "<" and ">") would be read as
// markup by the controller.
constexpr std::string_view kForbiddenCharacters = "\\/:*?\"<>|&' \t\n\v\f\r";

bool isControl(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// "CON.xml" opens the console, "NUL.xml" discards what is written: the names
// of devices are no file names, whatever extension follows them.
bool isDeviceName(const std::string& componentId) {
    std::string base = componentId.substr(0, componentId.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    std::transform(base.begin(), base.end(), base.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// "ERRORC~1" is the form of a short (8.3) name: where the volume keeps short
// names, "ERRORC~1.xml" may be another file of the folder ("ErrorCodes.xml"
// has that one), whatever the identifier meant.
bool isShortNameForm(const std::string& componentId) {
    const std::size_t tilde = componentId.find('~');
    if (tilde == std::string::npos || tilde == 0 || tilde > 6 || componentId.size() > 8 ||
        tilde + 1 == componentId.size()) {
        return false;
    }
    return std::all_of(componentId.begin() + static_cast<std::ptrdiff_t>(tilde) + 1,
                       componentId.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string wrapperManifestText(const std::string& componentId) {
    return "<Wrapper name=\"CPLD\" filePathName=\"FmpUpdateWrapper.efi\" "
           "digitalSignature=\"false\" timeout=\"300\" ><SupportedDevices><Device componentID=\"" +
           componentId +
           "\" impactsTPMmeasurements=\"true\" fieldservice=\"forced\" ><FmpInfo vendorcode=\"\" "
           "vendorcodetype=\"UINT32\" FileExtension=\".jbc\" "
           "fmpGUID=\"B77ACD42-04B9-4404-8B77-A02DAA872880\"/></Device></SupportedDevices>"
           "<Inventory supported=\"true\" source=\"Device\" /><Update supported=\"true\" "
           "rollback=\"true\" validationNeeded=\"true\" /></Wrapper>";
}

std::string taskRecordText(const std::string& componentId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SSIB><Record type=\"0\" blockid=\"6\" "
           "reboot_required=\"2\" reboot_type=\"0\" timeout=\"300\" returncode=\"0\" "
           "retrycount=\"0\" cmd=\"FmpUpdateWrapper.efi /u frmw:\\" +
           componentId + "\\" + componentId +
           ".xml ramfs:\\output.xml\" category=\"CPLD\" taskName=\"CPLD\" /></SSIB>";
}

StagingPlan armLast(const std::vector<FileEntry>& instructions) {
    StagingPlan plan;
    if (instructions.size() != 8) {
        return plan;
    }
    const FileEntry& packageDescription = instructions[4];
    const FileEntry& wrapperManifest = instructions[6];
    plan.disarming = {{packageDescription.source, wrapperManifest.destination, filecopy},
                      {"", wrapperManifest.destination, filedelete}};
    plan.payload.push_back(instructions[0]);
    plan.payload.insert(plan.payload.end(), plan.disarming.begin(), plan.disarming.end());
    plan.payload.insert(plan.payload.end(), instructions.begin() + 1, instructions.begin() + 6);
    plan.arming.assign(instructions.begin() + 6, instructions.end());
    return plan;
}

bool componentIdNamesOneFolder(const std::string& componentId) {
    if (componentId.empty() || componentId.size() > kLongestComponentId || componentId == "." ||
        componentId.find("..") != std::string::npos) {
        return false;
    }
    for (char c : componentId) {
        if (isControl(c) || kForbiddenCharacters.find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !isDeviceName(componentId) && !isShortNameForm(componentId);
}

std::string printableForLog(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (isControl(c)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}
