/*
 * Maps the controller folder to file paths and moves ControllerState between memory and state.txt.
 * load first rolls back in-place appends recorded under staging/.undo. It then parses state.txt
 * or, when the file is missing, returns a healthy state whose partition folders it creates without
 * saving it. save writes a temporary file and renames it over state.txt. reset empties the folder
 * except state.lock, then saves the given state.
 */
#include "store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace tavisim {

ControllerStore::ControllerStore(std::string directory) : directory_(std::move(directory)) {}

std::string ControllerStore::file(const std::string& name) const {
    return (fs::path(directory_) / name).string();
}

std::string ControllerStore::partitionFolder(const std::string& name) const {
    return (fs::path(directory_) / "partitions" / name).string();
}

std::string ControllerStore::dynamicFolder(int slot) const {
    return (fs::path(directory_) / "dynamic" / std::to_string(slot)).string();
}

std::optional<ControllerState> ControllerStore::load() const {
    rollBackAppends();
    std::ifstream in(file("state.txt"), std::ios::binary);
    if (!in) {
        ControllerState fresh = ControllerState::healthy();
        if (!ensurePartitionFolders(fresh)) {
            return std::nullopt;
        }
        return fresh;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ControllerState::parse(text.str());
}

bool ControllerStore::rollBackAppends() const {
    std::error_code ec;
    const fs::path folder = undoFolder();
    if (!fs::is_directory(folder, ec)) {
        return true;
    }
    std::vector<std::pair<unsigned long long, fs::path>> records;  // order, link
    // Record "12.4096" gives order 12 from the stem and target size 4096 from the extension; a
    // stem that is not a number counts as order 0.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        records.emplace_back(std::strtoull(entry.path().stem().string().c_str(), nullptr, 10),
                             entry.path());
    }
    // Latest order first: a file grown from 100 to 150 (record "1.100") and then to 200 ("2.150")
    // is cut to 150, then to 100, its size before both.
    std::sort(records.rbegin(), records.rend());
    bool undone = !ec;
    for (const auto& [order, link] : records) {
        const std::string size = link.extension().string();  // ".<size before>"
        fs::resize_file(link, std::strtoull(size.c_str() + (size.empty() ? 0 : 1), nullptr, 10),
                        ec);
        undone = undone && !ec;
    }
    // The records stay when any cut failed, so the next load tries again.
    if (undone) {
        fs::remove_all(folder, ec);
    }
    return undone && !ec;
}

bool ControllerStore::save(const ControllerState& state) const {
    std::error_code ec;
    fs::create_directories(directory_, ec);
    std::string target = file("state.txt");
    // Writing beside the target and then renaming means a reader sees either the old state.txt or
    // the complete new one.
    std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << state.serialize();
        if (!out.good()) {
            return false;
        }
    }
    fs::rename(temporary, target, ec);
    return !ec;
}

bool ControllerStore::reset(const ControllerState& state) const {
    std::error_code ec;
    if (fs::exists(directory_, ec)) {
        for (const auto& entry : fs::directory_iterator(directory_, ec)) {
            // The lock file stays: another process may be waiting on it.
            if (entry.path().filename() != "state.lock") {
                fs::remove_all(entry.path(), ec);
            }
        }
    }
    fs::create_directories(directory_, ec);
    return !ec && ensurePartitionFolders(state) && save(state);
}

bool ControllerStore::ensurePartitionFolders(const ControllerState& state) const {
    std::error_code ec;
    for (const std::string& name : state.staticSlots) {
        if (!name.empty()) {
            fs::create_directories(partitionFolder(name), ec);
            if (ec) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace tavisim
