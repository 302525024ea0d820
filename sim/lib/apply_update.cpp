#include "apply_update.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "md5.h"
#include "storage_path.h"

namespace fs = std::filesystem;

namespace tavisim {
namespace {

struct Failure {
    std::string why;
};

// An entry with its paths checked.
struct Step {
    const ManifestEntry* entry;
    std::optional<StoragePath> target;       // Destination
    std::optional<StoragePath> from;         // SourceKAVEL
    std::vector<std::string> dropBoxSource;  // Source
};

bool isTaskRecord(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "task.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    bool ok = root && std::strcmp(reinterpret_cast<const char*>(root->name), "SSIB") == 0;
    xmlFreeDoc(doc);
    return ok;
}

class UpdateRun {
  public:
    UpdateRun(const ControllerStore& store, const UpdateInput& input)
        : store_(store), input_(input) {}

    UpdateResult run(const std::vector<ManifestEntry>& entries) {
        UpdateResult result;
        try {
            std::vector<Step> steps = check(entries);
            if (input_.corrupt) {
                result.log.push_back(damage(
                    steps, *input_.corrupt, [this](const Step& s) { return dropBoxPath(s); },
                    false));
            }
            stage(steps);
            for (const Step& step : steps) {
                result.log.push_back(apply(step));
            }
            if (input_.damage) {
                result.log.push_back(damage(
                    steps, *input_.damage, [this](const Step& s) { return stagedPath(*s.target); },
                    true));
            }
            result.tasks = commit();
            result.ok = true;
        } catch (const Failure& failure) {
            result.error = failure.why;
        } catch (const fs::filesystem_error& error) {
            result.error = error.what();
        }
        result.bytesKept = bytesKept_;
        if (!result.ok && !store_.rollBackAppends()) {
            // The records stay: the next request's load rolls back.
            result.error += "; the files it grew are not cut back yet";
            return result;
        }
        std::error_code ec;
        fs::remove_all(store_.stagingFolder(), ec);
        fs::remove_all(store_.retiredFolder(), ec);
        return result;
    }

  private:
    StoragePath checkedStoragePath(const std::string& text) {
        std::string why;
        auto path = parseStoragePath(text, &why);
        if (!path) {
            throw Failure{why};
        }
        if (!input_.partitions.count(path->partition)) {
            throw Failure{"'" + text + "': no partition " + path->partition};
        }
        if (input_.attached.count(path->partition)) {
            throw Failure{"'" + text + "': partition " + path->partition + " is attached"};
        }
        touched_.insert(path->partition);
        return *path;
    }

    std::vector<Step> check(const std::vector<ManifestEntry>& entries) {
        std::vector<Step> steps;
        for (const ManifestEntry& entry : entries) {
            Step step{&entry, std::nullopt, std::nullopt, {}};
            if (!entry.destination.empty()) {
                step.target = checkedStoragePath(entry.destination);
            }
            if (!entry.sourceKavel.empty()) {
                step.from = checkedStoragePath(entry.sourceKavel);
            }
            if (!entry.source.empty()) {
                std::string why;
                auto parts = parseDropBoxPath(entry.source, &why);
                if (!parts) {
                    throw Failure{why};
                }
                step.dropBoxSource = *parts;
            }
            steps.push_back(std::move(step));
        }
        return steps;
    }

    void stage(const std::vector<Step>&) {
        if (!store_.rollBackAppends()) {
            throw Failure{"an earlier update could not be rolled back"};
        }
        fs::remove_all(store_.stagingFolder());
        fs::create_directories(tasksStaging());
        fs::create_directories(store_.undoFolder());
        for (const std::string& name : touched_) {
            linkTree(store_.partitionFolder(name), staged(name));
        }
    }

    // The twin of a partition: its folders made anew, its files linked. Where
    // a link cannot be made the file is copied, which costs time, not safety.
    void linkTree(const fs::path& from, const fs::path& to) {
        fs::create_directory(to);
        for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
            fs::path target = to / entry.path().filename();
            if (entry.is_directory()) {
                linkTree(entry.path(), target);
                continue;
            }
            std::error_code ec;
            fs::create_hard_link(entry.path(), target, ec);
            if (ec) {
                fs::copy_file(entry.path(), target);
                bytesKept_ += fs::file_size(target);
                owned_.insert(target);
            }
        }
    }

    // Before a staged file grows: an append changes only the end of the
    // file, so the partition's file (the same file until now) grows with it,
    // and an undo record (a link to the file named after its size before)
    // lets a batch that does not commit cut it back, instead of a copy of
    // the whole file for every batch that adds a piece. Where no link can be
    // made the file gets a copy of its own.
    void growInPlace(const fs::path& file) {
        if (owned_.count(file) || grown_.count(file)) {
            return;
        }
        const fs::path record =
            fs::path(store_.undoFolder()) /
            (std::to_string(grown_.size()) + "." + std::to_string(fs::file_size(file)));
        std::error_code ec;
        fs::create_hard_link(file, record, ec);
        if (ec) {
            ownCopy(file);
            return;
        }
        grown_.insert(file);
    }

    // Before a staged file is changed in place elsewhere than at its end: a
    // copy of its own, so that the partition's file (the same file until now)
    // keeps its old content. What the batch wrote itself is its own already.
    // The link count is not asked: the Windows run-time reports 1 for every
    // file.
    void ownCopy(const fs::path& file) {
        if (owned_.count(file)) {
            return;
        }
        fs::path own = file;
        own += ".own";
        fs::copy_file(file, own);
        bytesKept_ += fs::file_size(own);
        fs::rename(own, file);
        owned_.insert(file);
    }

    std::string staged(const std::string& partition) const {
        return (fs::path(store_.stagingFolder()) / partition).string();
    }
    std::string tasksStaging() const {
        return (fs::path(store_.stagingFolder()) / ".tasks").string();
    }
    fs::path stagedPath(const StoragePath& path) const {
        return fs::path(joinPath(staged(path.partition), path.parts));
    }
    fs::path dropBoxPath(const Step& step) const {
        return fs::path(joinPath(input_.dropBox, step.dropBoxSource));
    }

    static void needParentFolder(const fs::path& target, const std::string& text) {
        if (!fs::is_directory(target.parent_path())) {
            throw Failure{"'" + text + "': parent folder does not exist"};
        }
    }

    std::string apply(const Step& step) {
        const ManifestEntry& e = *step.entry;
        std::string line = modeName(e.mode) + " ";
        switch (e.mode) {
            case EntryMode::FileCopy:
            case EntryMode::FileAppend:
                return line + copyFile(step);
            case EntryMode::FileMove:
                return line + moveFile(step);
            case EntryMode::DirMove:
                return line + moveFolder(step);
            case EntryMode::FileDelete:
                return line + deleteFile(step);
            case EntryMode::DirDelete:
                return line + deleteFolder(step);
            case EntryMode::DirMake:
                return line + makeFolder(step);
            case EntryMode::Ssib:
                return line + registerTask(step);
        }
        return line;
    }

    // A source missing from the drop box is left out, not refused: the host
    // finds out when it reads its files back.
    std::string copyFile(const Step& step) {
        const ManifestEntry& e = *step.entry;
        fs::path source = dropBoxPath(step), target = stagedPath(*step.target);
        std::string what = e.source + " -> " + e.destination;
        if (!fs::is_regular_file(source)) {
            return what + ": source missing, skipped";
        }
        needParentFolder(target, e.destination);
        if (fs::is_directory(target)) {
            throw Failure{"'" + e.destination + "': is a folder"};
        }
        // The host names the digest of every file it leaves: a file that
        // changed on its way through the drop box is refused.
        if (md5OfFile(source.string()) != e.hash) {
            throw Failure{"'" + e.source + "': content differs from its <Hash>"};
        }
        if (e.mode == EntryMode::FileCopy) {
            // Replace by removing first: the Windows build's copy_file refuses
            // an existing target even when told to overwrite it.
            fs::remove(target);
            fs::copy_file(source, target);
            owned_.insert(target);
            return what;
        }
        if (!fs::is_regular_file(target)) {
            throw Failure{"'" + e.destination + "': nothing to append to"};
        }
        growInPlace(target);
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(target, std::ios::binary | std::ios::app);
        out << in.rdbuf();
        if (!out.good()) {
            throw Failure{"'" + e.destination + "': append failed"};
        }
        return what;
    }

    std::string moveFile(const Step& step) {
        const ManifestEntry& e = *step.entry;
        fs::path from = stagedPath(*step.from), target = stagedPath(*step.target);
        if (!fs::is_regular_file(from)) {
            throw Failure{"'" + e.sourceKavel + "': no such file"};
        }
        needParentFolder(target, e.destination);
        fs::rename(from, target);
        return e.sourceKavel + " -> " + e.destination;
    }

    // A missing source is normal: a first install has no "current" folder.
    std::string moveFolder(const Step& step) {
        const ManifestEntry& e = *step.entry;
        fs::path from = stagedPath(*step.from), target = stagedPath(*step.target);
        std::string what = e.sourceKavel + " -> " + e.destination;
        if (!fs::exists(from)) {
            return what + ": source missing, nothing to move";
        }
        if (!fs::is_directory(from)) {
            throw Failure{"'" + e.sourceKavel + "': not a folder"};
        }
        if (fs::exists(target)) {
            throw Failure{"'" + e.destination + "': already exists"};
        }
        needParentFolder(target, e.destination);
        fs::rename(from, target);
        return what;
    }

    // Strict where a real controller's behaviour is not known: a file that is
    // not there refuses the whole update, so a host that deletes what it
    // never made sure of finds out here.
    std::string deleteFile(const Step& step) {
        fs::path target = stagedPath(*step.target);
        if (fs::is_directory(target)) {
            throw Failure{"'" + step.entry->destination + "': is a folder"};
        }
        if (!fs::remove(target)) {
            throw Failure{"'" + step.entry->destination + "': no such file"};
        }
        return step.entry->destination;
    }

    std::string deleteFolder(const Step& step) {
        fs::path target = stagedPath(*step.target);
        if (fs::exists(target) && !fs::is_directory(target)) {
            throw Failure{"'" + step.entry->destination + "': not a folder"};
        }
        return step.entry->destination + (fs::remove_all(target) ? "" : ": not there");
    }

    std::string makeFolder(const Step& step) {
        fs::path target = stagedPath(*step.target);
        if (fs::exists(target) && !fs::is_directory(target)) {
            throw Failure{"'" + step.entry->destination + "': is a file"};
        }
        needParentFolder(target, step.entry->destination);
        return step.entry->destination + (fs::create_directory(target) ? "" : ": exists");
    }

    std::string registerTask(const Step& step) {
        fs::path source = dropBoxPath(step);
        if (!fs::is_regular_file(source) || !isTaskRecord(source.string())) {
            throw Failure{"'" + step.entry->source + "': no task record"};
        }
        std::string name = "task-" + std::to_string(input_.firstTask + taskNames_.size()) + ".xml";
        fs::copy_file(source, fs::path(tasksStaging()) / name);
        taskNames_.push_back(name);
        return step.entry->source + " -> tasks/" + name;
    }

    // Flips the first byte of the file `where` names for the first copied
    // entry whose destination contains `text`: its piece in the drop box, or
    // the copy the update wrote to the partition (`staged`: a file of the
    // partitions' twins, which may still be the partition's own).
    template <typename Where>
    std::string damage(const std::vector<Step>& steps, const std::string& text, Where where,
                       bool staged) {
        for (const Step& step : steps) {
            const ManifestEntry& e = *step.entry;
            bool copied = e.mode == EntryMode::FileCopy || e.mode == EntryMode::FileAppend;
            fs::path target = copied ? where(step) : fs::path();
            if (!copied || e.destination.find(text) == std::string::npos ||
                !fs::is_regular_file(target)) {
                continue;
            }
            if (staged) {
                ownCopy(target);
            }
            std::fstream file(target, std::ios::binary | std::ios::in | std::ios::out);
            char first = 0;
            if (file.get(first)) {
                file.seekp(0);
                file.put(static_cast<char>(first ^ 0xFF));
            } else {
                file.clear();
                file.put('\x5a');
            }
            return "damaged " + target.filename().string() + " for " + e.destination +
                   " (scenario)";
        }
        return "damage (scenario): no copied file matched '" + text + "'";
    }

    // Dropping the undo records is the moment the batch's appends stand; the
    // partitions' twins take their places right after.
    std::vector<std::string> commit() {
        fs::remove_all(store_.undoFolder());
        fs::create_directories(store_.retiredFolder());
        fs::create_directories(store_.tasksFolder());
        for (const std::string& name : touched_) {
            fs::path live = store_.partitionFolder(name);
            fs::rename(live, fs::path(store_.retiredFolder()) / name);
            fs::rename(staged(name), live);
        }
        for (const std::string& name : taskNames_) {
            fs::rename(fs::path(tasksStaging()) / name, fs::path(store_.tasksFolder()) / name);
        }
        return taskNames_;
    }

    const ControllerStore& store_;
    const UpdateInput& input_;
    std::set<std::string> touched_;
    std::vector<std::string> taskNames_;
    std::uintmax_t bytesKept_ = 0;
    std::set<fs::path> owned_;  // staged files that share nothing with a partition
    std::set<fs::path> grown_;  // staged files grown in place, with an undo record
};

}  // namespace

UpdateResult applyUpdate(const ControllerStore& store, const std::vector<ManifestEntry>& entries,
                         const UpdateInput& input) {
    return UpdateRun(store, input).run(entries);
}

}  // namespace tavisim
