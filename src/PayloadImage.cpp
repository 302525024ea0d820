#include "PayloadImage.h"

#include <cctype>
#include <string_view>

#include "PackageFiles.h"
#include "host/host.h"
#include "host/scoped.h"
#include "host/types.h"

namespace {

constexpr std::string_view kImageType = ".jbc";
constexpr std::string_view kAppleDouble = "._";
constexpr std::string_view kManifestMarkup = "&<>\"'";

bool endsWithAnyCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && sameName(text.substr(text.size() - tail.size()), tail);
}

bool isLink(host::Dword attributes) {
    return (attributes & host::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string fileNameOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Whether the payload folder is one of the package: a plain folder is; a
// link or junction only when it finally leads below the package folder.
bool payloadInsideThePackage(const std::string& payload, const std::string& packageFolder) {
    host::Host& h = host::get();
    host::FindData self;
    const host::ScopedFind own(h.FindFirstFileA(payload.c_str(), &self));
    if (!own.valid() || !isLink(self.dwFileAttributes)) {
        return true;
    }
    host::FinalFile payloadFinal;
    host::FinalFile packageFinal;
    return h.finalFile(payload.c_str(), &payloadFinal) != 0 &&
           h.finalFile(packageFolder.c_str(), &packageFinal) != 0 &&
           !pathBelow(payloadFinal.path, packageFinal.path).empty();
}

}  // namespace

bool isImageName(const std::string& name) {
    return name.size() > kImageType.size() &&
           std::string_view(name).substr(name.size() - kImageType.size()) == kImageType;
}

bool listedAsImage(const host::FindData& entry) {
    const std::string_view name = entry.cFileName;
    if (!endsWithAnyCase(name, kImageType) || name.substr(0, kAppleDouble.size()) == kAppleDouble) {
        return false;
    }
    constexpr host::Dword kNotAFile = host::FILE_ATTRIBUTE_DIRECTORY | host::FILE_ATTRIBUTE_DEVICE |
                                      host::FILE_ATTRIBUTE_HIDDEN | host::FILE_ATTRIBUTE_SYSTEM;
    if ((entry.dwFileAttributes & kNotAFile) != 0) {
        return false;
    }
    return isLink(entry.dwFileAttributes) || entry.nFileSizeHigh != 0 || entry.nFileSizeLow != 0;
}

bool finalFileIsImage(const host::FinalFile& file, const std::string& payloadFolder) {
    constexpr host::Dword kNotAFile = host::FILE_ATTRIBUTE_DIRECTORY | host::FILE_ATTRIBUTE_DEVICE |
                                      host::FILE_ATTRIBUTE_HIDDEN | host::FILE_ATTRIBUTE_SYSTEM;
    return (file.attributes & kNotAFile) == 0 && file.size != 0 &&
           isImageName(fileNameOf(file.path)) && !pathBelow(file.path, payloadFolder).empty();
}

bool nameFitsManifest(const std::string& name) {
    return name.find_first_of(kManifestMarkup) == std::string::npos;
}

PayloadSearch searchPayload(const std::string& payload, const std::string& packageFolder) {
    host::Host& h = host::get();
    PayloadSearch found;
    host::FindData entry;
    const host::ScopedFind search(h.FindFirstFileA((payload + "\\*").c_str(), &entry));
    if (!search.valid()) {
        return found;
    }
    found.started = true;
    if (!payloadInsideThePackage(payload, packageFolder)) {
        found.leavesThePackage = true;
        return found;
    }
    // Asked for once, at the first link: where the payload folder finally is.
    bool payloadResolved = false;
    host::FinalFile payloadFinal;
    do {
        if (!listedAsImage(entry)) {
            continue;
        }
        if (isLink(entry.dwFileAttributes)) {
            if (!payloadResolved) {
                payloadResolved = true;
                if (h.finalFile(payload.c_str(), &payloadFinal) == 0) {
                    payloadFinal.path.clear();
                }
            }
            host::FinalFile target;
            if (payloadFinal.path.empty() ||
                h.finalFile((payload + "\\" + entry.cFileName).c_str(), &target) == 0 ||
                !finalFileIsImage(target, payloadFinal.path)) {
                found.strayLinks.push_back(entry.cFileName);
                continue;
            }
        }
        found.images.push_back(entry.cFileName);
    } while (h.FindNextFileA(search.get(), &entry) != 0);
    return found;
}
