// reboot: what the server does on its next start. The controller's firmware
// runs the registered tasks (a CPLD task installs the image staged in the
// firmware partition, and the controller reports that image's version from
// then on), the host loses its sessions and volumes, and the registry loses
// its volatile keys.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "controller_access.h"
#include "cpld_image.h"
#include "exchange.h"
#include "registry_store.h"
#include "storage_path.h"
#include "volumes.h"

namespace fs = std::filesystem;

namespace simtool {
namespace {

// The partition the "frmw:" paths of a task command point into.
const char* const kFirmwarePartition = "KAV022";

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc readXml(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "task.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

const xmlNode* firstElement(const xmlNode* parent, const char* name) {
    for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0) {
            return n;
        }
    }
    return nullptr;
}

std::string attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) {
        return std::string();
    }
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

// frmw:\1234\1234.xml in a task command -> {"1234", "1234.xml"}.
std::vector<std::string> firmwarePath(const std::string& command) {
    std::istringstream words(command);
    for (std::string word; words >> word;) {
        if (word.rfind("frmw:\\", 0) != 0) {
            continue;
        }
        std::vector<std::string> parts;
        std::stringstream path(word.substr(6));
        for (std::string part; std::getline(path, part, '\\');) {
            if (part.empty() || part == "..") {
                return {};
            }
            parts.push_back(part);
        }
        return parts;
    }
    return {};
}

// The firmware's image rule: a file whose name ends in the manifest's
// FileExtension byte for byte (".jbc" takes neither "CPLD.JBC" nor a file
// named just ".jbc").
bool isImageName(const std::string& name, const std::string& extension) {
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// The first image of `folder` in name order: the firmware installs whatever
// image it finds there.
std::optional<fs::path> imageIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> images;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && isImageName(entry.path().filename().string(), extension)) {
            images.push_back(entry.path());
        }
    }
    std::sort(images.begin(), images.end());
    return images.empty() ? std::nullopt : std::optional<fs::path>(images.front());
}

// Installs the CPLD image a task's wrapper manifest points at; returns what
// happened, for the console.
std::string runCpldTask(const tavisim::ControllerStore& store, const xmlNode* record,
                        tavisim::ControllerState& state) {
    std::vector<std::string> path = firmwarePath(attribute(record, "cmd"));
    if (path.empty()) {
        return "failed: no frmw:\\ path in the command";
    }
    fs::path firmware = store.partitionFolder(kFirmwarePartition);
    Doc manifest = readXml(tavisim::joinPath(firmware.string(), path));
    const xmlNode* wrapper = manifest ? xmlDocGetRootElement(manifest.get()) : nullptr;
    const xmlNode* device = firstElement(firstElement(wrapper, "SupportedDevices"), "Device");
    std::string id = attribute(device, "componentID");
    std::string extension = attribute(firstElement(device, "FmpInfo"), "FileExtension");
    if (attribute(wrapper, "name") != "CPLD" || id.empty() || extension.empty()) {
        return "failed: wrapper manifest frmw:\\" + tavisim::joinPath("", path) + " unusable";
    }
    auto image = imageIn(firmware / id / "current", extension);
    if (!image) {
        return "failed: no " + extension + " image in " + id + "/current";
    }
    std::ifstream in(*image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto version = cpldImageVersion(bytes);
    if (!version) {
        return "failed: " + image->filename().string() + " carries no version";
    }
    state.cpldVersion = *version;
    return "installed " + id + "/current/" + image->filename().string() + ", CPLD version " +
           tavisim::versionText(*version);
}

void runTasks(const tavisim::ControllerStore& store, tavisim::ControllerState& state) {
    for (const std::string& task : state.tasks) {
        fs::path file = fs::path(store.tasksFolder()) / task;
        Doc doc = readXml(file);
        const xmlNode* record =
            firstElement(doc ? xmlDocGetRootElement(doc.get()) : nullptr, "Record");
        std::string name = attribute(record, "taskName");
        std::string outcome = attribute(record, "category") == "CPLD"
                                  ? runCpldTask(store, record, state)
                                  : "skipped: not a CPLD task";
        std::cout << "task " << task << " (" << name << "): " << outcome << "\n";
        std::error_code ec;
        fs::remove(file, ec);
    }
    state.tasks.clear();
}

}  // namespace

int rebootCommand(const Args& args) {
    if (!args.empty()) {
        std::cerr << "usage: cpldrix-sim reboot\n";
        return 2;
    }
    tavisim::ControllerStore store = currentStore();
    bool ok = changeController([&](tavisim::ControllerState& state) {
        runTasks(store, state);
        auto volumes = tavisim::hostVolumes(store.directory());
        tavisim::closeSession(state, store, *volumes);
        state.statuses.clear();
        return true;
    });
    ok = ok && simhost::updateRegistryFile(currentMachine().registryFile(),
                                           [](simhost::RegistryStore& registry) {
                                               registry.dropVolatile();
                                               return true;
                                           });
    // A new start: whoever recorded the boot identity before sees it change.
    simhost::Machine machine = currentMachine();
    simhost::MachineInfo info = machine.info();
    ++info.boots;
    ok = ok && machine.setInfo(info);
    std::cout << (ok ? "rebooted\n" : "reboot failed\n");
    return ok ? 0 : 1;
}

// The identity of the machine's current start (its boot count), as a real
// host's boot id or last boot time: a record made before a reboot no longer
// matches after it.
int bootIdCommand(const Args& args) {
    if (!args.empty()) {
        std::cerr << "usage: cpldrix-sim boot-id\n";
        return 2;
    }
    simhost::Machine machine = currentMachine();
    if (!machine.exists()) {
        std::cerr << "cpldrix-sim: no machine in " << machine.directory() << "\n";
        return 1;
    }
    std::cout << machine.info().boots << "\n";
    return 0;
}

}  // namespace simtool
