#include "PackageFiles.h"

#include <array>
#include <cctype>
#include <string_view>

#include "PackageFolder.h"
#include "host/host.h"

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

bool hasDrive(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// The root a whole path keeps whatever ".." follows: "C:\" or
// "\\server\share\".
std::string rootOf(const std::string& path) {
    if (hasDrive(path)) {
        return path.substr(0, 2) + "\\";
    }
    if (path.rfind("\\\\", 0) == 0) {
        std::size_t share = path.find('\\', 2);
        share = share == std::string::npos ? share : path.find('\\', share + 1);
        return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
    }
    return "\\";
}

// The package's own files and folders, as it names them.
constexpr std::array<std::string_view, 7> kPackageFiles = {
    "package.xml", "ErrorCodes.xml", "korainst.bat", "ssibinput.xml",
    "CPLDRIX.log", "VOSK_DBG.log",   "voskdebuglog"};
constexpr std::array<std::string_view, 2> kPackageFolders = {"payload", "kora"};

}  // namespace

std::string wholeWindowsPath(const std::string& path, const std::string& currentFolder) {
    std::string text = path;
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (text.rfind("\\\\.\\", 0) == 0 || text.rfind("\\\\?\\", 0) == 0) {
        return std::string();
    }
    std::string whole;
    if (text.rfind("\\\\", 0) == 0) {
        whole = text;
    } else if (hasDrive(text) && text.size() > 2 && text[2] == '\\') {
        whole = text;
    } else if (hasDrive(text)) {
        // Relative to that drive's current folder: the package folder's when
        // it is the same drive, the drive's root otherwise.
        whole = sameName(text.substr(0, 2), currentFolder.substr(0, 2))
                    ? currentFolder + "\\" + text.substr(2)
                    : text.substr(0, 2) + "\\" + text.substr(2);
    } else if (!text.empty() && text[0] == '\\') {
        whole = rootOf(currentFolder) + text.substr(1);
    } else {
        whole = currentFolder + "\\" + text;
    }

    const std::string root = rootOf(whole);
    std::vector<std::string> names;
    std::size_t at = root.size();
    while (at <= whole.size()) {
        std::size_t end = whole.find('\\', at);
        if (end == std::string::npos) {
            end = whole.size();
        }
        std::string name = whole.substr(at, end - at);
        at = end + 1;
        if (name == "..") {
            if (!names.empty()) {
                names.pop_back();
            }
            continue;
        }
        if (const std::size_t stream = name.find(':'); stream != std::string::npos) {
            name.erase(stream);
        }
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
            name.pop_back();
        }
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    std::string out = root;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : "\\") + names[i];
    }
    return out;
}

std::string pathBelow(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) {
        return std::string();
    }
    const std::string prefix = folder.back() == '\\' ? folder : folder + "\\";
    if (path.size() <= prefix.size() || !sameName(path.substr(0, prefix.size()), prefix)) {
        return std::string();
    }
    return path.substr(prefix.size());
}

std::string packageFileAt(const std::string& relative) {
    for (std::string_view file : kPackageFiles) {
        if (sameName(relative, file)) {
            return std::string(file);
        }
    }
    for (std::string_view folder : kPackageFolders) {
        const std::string_view head = std::string_view(relative).substr(0, folder.size());
        if (sameName(head, folder) && relative.size() > folder.size() + 1 &&
            relative[folder.size()] == '\\') {
            return std::string(folder) + relative.substr(folder.size());
        }
    }
    return std::string();
}

OutputDestination::OutputDestination(const std::string& name) {
    const std::string folder = packageFolder();
    const std::string whole = wholeWindowsPath(name, folder);
    if (folder.empty() || whole.empty()) {
        return;
    }
    if (std::string relative = pathBelow(whole, wholeWindowsPath(folder, folder));
        !relative.empty()) {
        inPackage_.push_back(relative);
    }
    // What the system resolves the destination to, links and short names
    // followed: the file itself when it exists, else its folder. Where that
    // cannot be told (a volume without a drive letter), the name as given is
    // what there is.
    host::FinalFile packageFinal;
    if (host::get().finalFile(folder.c_str(), &packageFinal) == 0) {
        return;
    }
    host::FinalFile target;
    std::string resolved;
    if (host::get().finalFile(whole.c_str(), &target) != 0) {
        resolved = target.path;
    } else if (const std::size_t cut = whole.find_last_of('\\'); cut != std::string::npos) {
        host::FinalFile parent;
        if (host::get().finalFile(whole.substr(0, cut).c_str(), &parent) != 0) {
            resolved = parent.path + "\\" + whole.substr(cut + 1);
        }
    }
    if (std::string relative = pathBelow(resolved, packageFinal.path); !relative.empty()) {
        inPackage_.push_back(relative);
    }
}

std::string OutputDestination::packageFile() const {
    for (const std::string& relative : inPackage_) {
        if (std::string file = packageFileAt(relative); !file.empty()) {
            return file;
        }
    }
    return std::string();
}

bool OutputDestination::isInPackage(const std::string& relative) const {
    for (const std::string& known : inPackage_) {
        if (sameName(known, relative)) {
            return true;
        }
    }
    return false;
}
