#include "PayloadImage.h"

#include <cctype>
#include <string_view>

#include "host/types.h"

namespace {

constexpr std::string_view kImageType = ".jbc";
constexpr std::string_view kAppleDouble = "._";
constexpr std::string_view kManifestMarkup = "&<>\"'";

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool endsWithAnyCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    text.remove_prefix(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (lower(text[i]) != lower(tail[i])) {
            return false;
        }
    }
    return true;
}

bool startsWithAnyCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && endsWithAnyCase(text.substr(0, head.size()), head);
}

}  // namespace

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
    const bool link = (entry.dwFileAttributes & host::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return link || entry.nFileSizeHigh != 0 || entry.nFileSizeLow != 0;
}

bool finalFileIsImage(const host::FinalFile& file, const std::string& packageFolder) {
    if ((file.attributes & (host::FILE_ATTRIBUTE_DIRECTORY | host::FILE_ATTRIBUTE_DEVICE)) != 0 ||
        file.size == 0 || packageFolder.empty()) {
        return false;
    }
    std::string folder = packageFolder;
    if (folder.back() != '\\') {
        folder += '\\';
    }
    return file.path.size() > folder.size() && startsWithAnyCase(file.path, folder);
}

bool nameFitsManifest(const std::string& name) {
    return name.find_first_of(kManifestMarkup) == std::string::npos;
}
