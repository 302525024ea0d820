// update.xml in the controller simulator: the manifest reader, and every
// manifest it accepts applied to the controller folder of a scratch machine. An update is all
// or nothing, never touches the drop box or an attached partition, and never
// writes outside the controller's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "FuzzMachine.h"
#include "apply_update.h"
#include "store.h"
#include "update_manifest.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Every file and folder below `folder`: relative path -> content ("/" for a folder).
Tree snapshot(const fs::path& folder) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_directory()) {
            tree[name] = "/";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

struct Target {
    Target() : controller(scratch.host().machine().controllerDirectory()), store(controller) {
        writeFile(pristine / "KAV022" / "1234" / "current" / "image.jbc", "old image");
        writeFile(pristine / "KAV022" / "1234" / "1234.xml", "<Wrapper/>\n");
        fs::create_directories(pristine / "KAV022" / "empty");
        writeFile(pristine / "KAV023" / "notes.txt", "kept");
        writeFile(pristine / "KAV024" / "attached.txt", "in use by the host");
        pristineTree = snapshot(pristine);

        input.dropBox = store.dynamicFolder(1);
        writeFile(fs::path(input.dropBox) / "FileChunk0", "first half,");
        writeFile(fs::path(input.dropBox) / "FileChunk1", "second half");
        writeFile(fs::path(input.dropBox) / "1234" / "current" / "image.jbc", "new image");
        writeFile(fs::path(input.dropBox) / "ssibinput.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SSIB><Record type=\"0\" "
                  "cmd=\"x\" category=\"CPLD\" taskName=\"CPLD\" /></SSIB>\n");
        writeFile(fs::path(input.dropBox) / "notatask.xml", "<Other/>\n");
        dropBoxTree = snapshot(input.dropBox);
        input.partitions = {"KAV022", "KAV023", "KAV024"};
        input.attached = {"KAV024"};

        writeFile(scratch.root() / "outside" / "sentinel.txt", "untouched");
        outsideTree = snapshot(scratch.root() / "outside");
    }

    // The partitions as before any update, no tasks registered.
    // libFuzzer's timer signal can interrupt the kernel's file copy
    // (EINTR): such a copy is simply made again; any other error stops the run.
    void restore() {
        for (int attempt = 1;; ++attempt) {
            fs::remove_all(store.tasksFolder());
            fs::remove_all(controller / "partitions");
            std::error_code error;
            fs::copy(pristine, controller / "partitions", fs::copy_options::recursive, error);
            if (!error) {
                return;
            }
            if (error != std::errc::interrupted || attempt == 100) {
                throw fs::filesystem_error("cannot restore the partitions", pristine,
                                           controller / "partitions", error);
            }
        }
    }

    FuzzMachine scratch;
    const fs::path pristine = scratch.root() / "pristine";
    const fs::path controller;  // the simulated machine's controller folder
    tavisim::ControllerStore store;
    tavisim::UpdateInput input;
    Tree pristineTree, dropBoxTree, outsideTree;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    std::string error;
    const auto entries =
        tavisim::readManifest(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!entries) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    target.restore();
    const tavisim::UpdateResult result = tavisim::applyUpdate(target.store, *entries, target.input);
    const Tree after = snapshot(target.controller / "partitions");
    if (result.ok) {
        FUZZ_CHECK(result.log.size() == entries->size());
        FUZZ_CHECK(!fs::exists(target.store.stagingFolder()));
        FUZZ_CHECK(!fs::exists(target.store.retiredFolder()));
        std::size_t tasks = 0;
        for (const auto& entry : *entries) {
            tasks += entry.mode == tavisim::EntryMode::Ssib;
        }
        FUZZ_CHECK(result.tasks.size() == tasks);
        for (const auto& [name, content] : target.pristineTree) {
            if (name.rfind("KAV024", 0) == 0) {
                FUZZ_CHECK(after.count(name) && after.at(name) == content);
            }
        }
    } else {
        FUZZ_CHECK(!result.error.empty());
        FUZZ_CHECK(after == target.pristineTree);
        FUZZ_CHECK(snapshot(target.store.tasksFolder()).empty());
    }
    FUZZ_CHECK(snapshot(target.input.dropBox) == target.dropBoxTree);
    FUZZ_CHECK(snapshot(target.scratch.root() / "outside") == target.outsideTree);
    return 0;
}
