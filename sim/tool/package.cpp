// package: a demo update package for the simulated machine (or, with
// --windows, for Wine): package.xml, ErrorCodes.xml, payload/ with a CPLD
// image, korainst.bat and kora/ with the simulator library.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "controller_access.h"
#include "cpld_image.h"

namespace fs = std::filesystem;

namespace simtool {
namespace {

struct PackageOptions {
    std::string directory;
    std::string componentId = "1234";
    std::optional<std::array<uint8_t, 3>> version;
    std::string library;
    // The cpldrix-sim the Linux installer runs: this one unless named.
    std::string tool;
    bool windows = false;
};

bool parseOptions(const Args& args, PackageOptions* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--component-id" && hasValue) {
            o->componentId = args[++i];
        } else if (a == "--version" && hasValue) {
            std::array<uint8_t, 3> v;
            if (!tavisim::parseVersion(args[++i], &v)) {
                return false;
            }
            o->version = v;
        } else if (a == "--library" && hasValue) {
            o->library = args[++i];
        } else if (a == "--tool" && hasValue) {
            o->tool = args[++i];
        } else if (a == "--windows") {
            o->windows = true;
        } else if (o->directory.empty() && a.rfind("--", 0) != 0) {
            o->directory = a;
        } else {
            return false;
        }
    }
    return !o->directory.empty();
}

bool writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

std::string packageXml(const std::string& id, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SoftwareComponent schemaVersion=\"1.0\" packageID=\"CPLDRIX-DEMO\" vendorVersion=\"" +
           version +
           "\">\n"
           "  <Name>\n"
           "    <Display lang=\"en\">System CPLD firmware (demo)</Display>\n"
           "  </Name>\n"
           "  <SupportedDevices>\n"
           "    <Device componentID=\"" +
           id +
           "\" embedded=\"1\">\n"
           "      <Display lang=\"en\">System CPLD</Display>\n"
           "    </Device>\n"
           "  </SupportedDevices>\n"
           "</SoftwareComponent>\n";
}

std::string errorCodesXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ErrorCodes>\n"
           "  <ErrorCode CodeNo=\"0\" Discription=\"The operation completed successfully.\"/>\n"
           "  <ErrorCode CodeNo=\"9\" Discription=\"A file of the update could not be queued "
           "for the controller.\"/>\n"
           "  <ErrorCode CodeNo=\"15\" Discription=\"The installed CPLD version could not be "
           "read from the controller.\"/>\n"
           "  <ErrorCode CodeNo=\"24\" Discription=\"The update files could not be copied to "
           "the controller's storage.\"/>\n"
           "  <ErrorCode CodeNo=\"58\" Discription=\"The package description could not be "
           "read.\"/>\n"
           "  <ErrorCode CodeNo=\"63\" Discription=\"The controller's storage is not "
           "available for an update.\"/>\n"
           "</ErrorCodes>\n";
}

std::string ownExecutable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

// The installer for the simulated machine calls `tool`.
bool writeLinuxInstaller(const fs::path& target, const std::string& tool) {
    std::ifstream in(fs::path(CPLDRIX_SIM_PACKAGE_DIR) / "korainst.sh", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "@CPLDRIX_SIM@";
    size_t at = text.find(marker);
    if (text.empty() || at == std::string::npos) {
        return false;
    }
    text.replace(at, marker.size(), tool);
    std::error_code ec;
    return writeFile(target, text) &&
           (fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec,
                            fs::perm_options::add, ec),
            !ec);
}

// Batch files for cmd get CR LF line ends.
bool writeWindowsInstaller(const fs::path& target) {
    std::ifstream in(fs::path(CPLDRIX_SIM_PACKAGE_DIR) / "korainst.bat", std::ios::binary);
    std::string text;
    for (char c; in.get(c);) {
        if (c == '\n' && (text.empty() || text.back() != '\r')) {
            text += '\r';
        }
        text += c;
    }
    return !text.empty() && writeFile(target, text);
}

}  // namespace

int packageCommand(const Args& args) {
    PackageOptions o;
    if (!parseOptions(args, &o)) {
        std::cerr << "usage: cpldrix-sim package DIR [--component-id ID] [--version A.B.C] "
                     "[--library FILE] [--tool FILE] [--windows]\n";
        return 2;
    }
    if (!o.version) {
        tavisim::ControllerState state;
        if (!readController(&state)) {
            return 1;
        }
        o.version = state.cpldVersion;
        (*o.version)[2] = static_cast<uint8_t>((*o.version)[2] + 1);
    }
    if (o.library.empty()) {
        o.library = o.windows ? CPLDRIX_SIM_WINDOWS_LIBRARY : CPLDRIX_SIM_LIBRARY;
    }
    const std::string version = tavisim::versionText(*o.version);
    const fs::path dir = o.directory;
    std::error_code ec;
    fs::create_directories(dir / "payload", ec);
    fs::create_directories(dir / "kora", ec);
    fs::copy_file(o.library, dir / "kora" / "tavipm64.dll", fs::copy_options::overwrite_existing,
                  ec);
    if (ec) {
        std::cerr << "cpldrix-sim: cannot copy the library " << o.library << ": " << ec.message()
                  << "\n";
        return 1;
    }
    bool ok = writeFile(dir / "package.xml", packageXml(o.componentId, version)) &&
              writeFile(dir / "ErrorCodes.xml", errorCodesXml()) &&
              writeFile(dir / "payload" / ("cpld_" + version + ".jbc"), makeCpldImage(*o.version));
    if (o.windows) {
        ok = ok && writeWindowsInstaller(dir / "korainst.bat");
    } else {
        ok = ok &&
             writeLinuxInstaller(dir / "korainst.bat", o.tool.empty() ? ownExecutable() : o.tool);
    }
    if (!ok) {
        std::cerr << "cpldrix-sim: cannot write the package in " << dir.string() << "\n";
        return 1;
    }
    std::cout << "package " << dir.string() << ": component " << o.componentId << ", CPLD image "
              << version << "\n";
    return 0;
}

}  // namespace simtool
