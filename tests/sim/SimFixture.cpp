/*
 * Supports every simulator test. It loads the controller simulator library once and binds its
 * functions, and it builds 72-byte request blocks in the wire layout. Each block is sent through
 * TAVIPMCommand, and the answer is written back into the same block. Each test gets its own
 * temporary machine folder, named through CPLDRIX_MACHINE and prepared by cpldrix-sim run
 * in-process. The session helpers share handle_: beginSession sets it, the other helpers send it,
 * and endSession leaves it unchanged. StagedUpdate writes a drop box's files together with an
 * update.xml whose MD5 hashes are computed from the same in-memory strings.
 */
#include "SimFixture.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "in_process.h"
#include "tavipm/tavipm.h"

namespace fs = std::filesystem;

namespace simtest {

const Library& Library::simulator() {
    // The function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe. Every later call returns the same bindings.
    static const Library library = [] {
        Library l;
        // RTLD_NOW resolves all of the library's symbols at load time, and RTLD_LOCAL keeps them
        // out of the global namespace. If dlopen fails, handle and all four pointers stay null,
        // and SetUp reports this with dlerror().
        l.handle = dlopen(TAVIPM_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (l.handle) {
            // Each symbol is looked up on its own, so a missing name leaves only that pointer
            // null.
            l.command = reinterpret_cast<decltype(l.command)>(dlsym(l.handle, TAVIPM_COMMAND_NAME));
            l.systemInfo = reinterpret_cast<decltype(l.systemInfo)>(
                dlsym(l.handle, TAVIPM_GET_SYSTEM_INFO_PARAMETER_NAME));
            l.freeGeneric = reinterpret_cast<decltype(l.freeGeneric)>(
                dlsym(l.handle, TAVIPM_FREE_GENERIC_NAME));
            l.cpldVersion = reinterpret_cast<decltype(l.cpldVersion)>(
                dlsym(l.handle, TAVIPM_OEM_GET_CPLD_VERSION_NAME));
        }
        return l;
    }();
    return library;
}

// Byte pairs are {index from 32, value}. They are written after the handle, so pairs at indices 3
// and 4 replace the handle bytes. The begin requests rely on this: {3,2},{4,0xB0} turns bytes 35
// and 36 into 0x02 and 0xB0.
Block storageRequest(uint8_t sub, uint32_t requestLength, uint32_t responseLength,
                     std::initializer_list<std::pair<size_t, uint8_t>> bytes, uint16_t handle) {
    // The value-initialised block is all zeros, so every byte not set below is 0.
    Block b{};
    // The strictness tests show that byte 16 must be 0x0B and byte 32 must be 0xC0. Any other
    // value is refused at transport level with status 2.
    b[16] = 0x0B;
    b[20] = 0x20;
    // The lengths count bytes from offset 32, and only their low byte is stored. For example,
    // length 7 covers bytes 32..38, and a length of 41 would run past the 72-byte block.
    b[24] = static_cast<uint8_t>(requestLength);
    b[28] = static_cast<uint8_t>(responseLength);
    b[32] = 0xC0;
    b[33] = 0xA2;
    b[34] = sub;
    // The handle is stored little-endian. For example, 0x1234 gives b[35]=0x34 and b[36]=0x12, and
    // the answer returns a new handle in these same two bytes.
    b[35] = static_cast<uint8_t>(handle);
    b[36] = static_cast<uint8_t>(handle >> 8);
    for (const auto& [index, value] : bytes) {
        b[32 + index] = value;
    }
    return b;
}

Block plainRequest(uint8_t command) {
    // Lengths 4 and 6 fit a request with no handle. Byte 34 then serves as the first data byte, so
    // the sub-command 0 passed here leaves it zero.
    Block b = storageRequest(0, 4, 6);
    b[33] = command;
    return b;
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The return value is not checked. If EVP_Digest fails, length stays 0 and the function
    // returns an empty string.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        // Each digest byte becomes two lowercase hex characters, so an MD5 digest of 16 bytes
        // gives 32 characters. secureUpdate splits these 32 characters into parts of 10, 10, 10
        // and 2.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty string. requestLog relies on this before any
    // request has been logged.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& bytes) {
    // Missing parent folders are created first. The trunc flag replaces any earlier content
    // completely.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    // `folder` must exist, because recursive_directory_iterator throws otherwise.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).generic_string();
        // A directory is recorded as "<dir>", so an empty folder that appears or disappears still
        // changes the snapshot.
        files.emplace_back(name, entry.is_directory() ? "<dir>" : readFile(entry.path()));
    }
    // Sorting by relative path removes the iterator's unspecified order. This lets two snapshots
    // be compared with ==.
    std::sort(files.begin(), files.end());
    return files;
}

void SimTest::SetUp() {
    ASSERT_NE(Library::simulator().handle, nullptr) << dlerror();
    // mkdtemp replaces the six X's in place. pattern.data() is writable in C++17, so `pattern`
    // ends up holding the created folder's name.
    std::string pattern = (fs::temp_directory_path() / "sim-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    machineDir_ = root_ / "machine";
    // The variable is set before "init" runs, so both the in-process tool and the library use this
    // test's folder. The final argument 1 overwrites any value left from an earlier test.
    setenv("CPLDRIX_MACHINE", machineDir_.c_str(), 1);
    ASSERT_EQ(prepare({"init"}), 0);
}

void SimTest::TearDown() {
    unsetenv("CPLDRIX_MACHINE");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
}

uint16_t SimTest::send(Block& block) const {
    // The same buffer is passed as both request and answer, so the answer overwrites the request.
    // This is why completion() reads byte 34, where the sub-command was written.
    return Library::simulator().command(block.data(), block.data());
}

uint8_t SimTest::exchange(Block& block) const {
    // These are EXPECT checks, not ASSERT checks. A failed transfer is recorded but the test
    // continues, and the completion byte is still returned.
    EXPECT_NE(send(block), 0);
    EXPECT_EQ(transport(block), 0);
    return completion(block);
}

uint16_t SimTest::beginSession() {
    // Sub-command 18 with data {2, 0xB0, 4} at indices 3..5 is the begin request the tests treat
    // as the normal one. Its handle bytes are replaced by these data bytes.
    Block b = storageRequest(18, 8, 9, {{3, 2}, {4, 0xB0}, {5, 0x04}});
    EXPECT_EQ(exchange(b), 0);
    // The new handle comes back little-endian in bytes 35 and 36. Every helper below sends it, so
    // beginSession must run before any of them.
    handle_ = static_cast<uint16_t>(b[35] | (b[36] << 8));
    return handle_;
}

void SimTest::endSession() {
    // handle_ is not cleared here. After the session ends, a request that reuses handle_ is
    // refused with completion 1.
    Block b = storageRequest(1, 7, 5, {}, handle_);
    EXPECT_EQ(exchange(b), 0);
}

uint8_t SimTest::attach(uint16_t staticMask, uint16_t dynamicMask, Block* out) {
    // Both masks are sent big-endian: static at data 5–6 and dynamic at 9–10. For example, static
    // 0x0040 gives b[37]=0x00 and b[38]=0x40, which selects slot 6.
    Block b = storageRequest(5, 13, 7,
                             {{5, static_cast<uint8_t>(staticMask >> 8)},
                              {6, static_cast<uint8_t>(staticMask)},
                              {9, static_cast<uint8_t>(dynamicMask >> 8)},
                              {10, static_cast<uint8_t>(dynamicMask)}},
                             handle_);
    uint8_t cc = exchange(b);
    if (out) {
        *out = b;
    }
    return cc;
}

uint8_t SimTest::detach(uint16_t staticMask, uint16_t dynamicMask) {
    Block b = storageRequest(6, 13, 7,
                             {{5, static_cast<uint8_t>(staticMask >> 8)},
                              {6, static_cast<uint8_t>(staticMask)},
                              {9, static_cast<uint8_t>(dynamicMask >> 8)},
                              {10, static_cast<uint8_t>(dynamicMask)}},
                             handle_);
    return exchange(b);
}

uint8_t SimTest::createDropBox(uint16_t units, Block* out) {
    // Unlike the masks, the unit count is little-endian. For example, 100 gives b[37]=100 and
    // b[38]=0. The six characters of the label "SECUPD" follow at data 7..12.
    Block b = storageRequest(7, 14, 9,
                             {{5, static_cast<uint8_t>(units)},
                              {6, static_cast<uint8_t>(units >> 8)},
                              {7, 'S'},
                              {8, 'E'},
                              {9, 'C'},
                              {10, 'U'},
                              {11, 'P'},
                              {12, 'D'},
                              {13, 0x40}},
                             handle_);
    uint8_t cc = exchange(b);
    if (out) {
        *out = b;
    }
    return cc;
}

uint8_t SimTest::deleteDynamic(uint16_t mask) {
    // Only a dynamic mask is sent, big-endian at data 5–6. Request and response length are both
    // 11.
    Block b = storageRequest(
        8, 11, 11, {{5, static_cast<uint8_t>(mask >> 8)}, {6, static_cast<uint8_t>(mask)}},
        handle_);
    return exchange(b);
}

uint8_t SimTest::pollStatus(uint8_t sub) {
    Block b = storageRequest(10, 8, 7, {{5, sub}}, handle_);
    EXPECT_EQ(exchange(b), 0);
    // The answer's data byte 5 is the status asked about by `sub`.
    return responseByte(b, 5);
}

uint8_t SimTest::secureUpdate(uint16_t dropBoxMask, const std::string& digest) {
    // Data byte 5 stays 0, which marks this as the announce, with the drop-box mask big-endian at
    // data 6–7. The strictness tests expect 0xC7 when an announce is sent with length 17, so it
    // must use length 13.
    Block announce = storageRequest(
        9, 13, 7,
        {{6, static_cast<uint8_t>(dropBoxMask >> 8)}, {7, static_cast<uint8_t>(dropBoxMask)}},
        handle_);
    EXPECT_EQ(exchange(announce), 0);
    // 0xEE is only a starting value. Each part overwrites it, so the result is the last part's
    // completion; earlier parts are checked only inside exchange.
    uint8_t cc = 0xEE;
    for (size_t part = 0; part < 4; ++part) {
        Block b = storageRequest(9, 17, 7, {{5, 1}}, handle_);
        // Data byte 5 = 1 marks a hash part, and up to 10 digest characters go to bytes 38..47.
        // The length of 17 covers these. A 32-character digest fills the parts with 10, 10, 10 and
        // 2 characters, and the unused bytes stay 0.
        for (size_t i = 0; i < 10 && part * 10 + i < digest.size(); ++i) {
            b[38 + i] = static_cast<uint8_t>(digest[part * 10 + i]);
        }
        cc = exchange(b);
    }
    return cc;
}

char SimTest::driveLabelled(const std::string& label) const {
    // machine() builds a new simhost::Machine from the folder on every call, so the drive list is
    // read at the time of the query.
    for (const simhost::Drive& d : machine().drives()) {
        if (d.label == label) {
            return d.letter;
        }
    }
    return 0;
}

fs::path SimTest::volumeFolder(const std::string& label) const {
    for (const simhost::Drive& d : machine().drives()) {
        if (d.label == label) {
            return d.folder;
        }
    }
    // ADD_FAILURE does not stop the test. The path under root_ that is returned lets the caller
    // continue without touching any volume.
    ADD_FAILURE() << "no volume labelled " << label;
    return root_ / "missing";
}

void SimTest::loadScenario(const std::string& text) {
    writeFile(root_ / "scenario.txt", text);
    // The scenario file is written into root_ first, because the tool is given its path.
    ASSERT_EQ(prepare({"scenario", (root_ / "scenario.txt").string()}), 0);
}

int SimTest::prepare(const std::vector<std::string>& args) const {
    // `args` must not be empty, because a failure message reads args.front().
    const simtool::Outcome outcome =
        simtool::runInProcess(machineDir_.string(), root_.string(), args);
    if (outcome.exitStatus != 0) {
        ADD_FAILURE() << "cpldrix-sim " << args.front() << ": " << outcome.standardOutput
                      << outcome.standardError;
    }
    return outcome.exitStatus;
}

int SimTest::runSim(const std::string& arguments, std::string* output) const {
    // `arguments` is placed into a shell command line as given, so the shell splits and interprets
    // it. 2>&1 merges the tool's error output into the captured text.
    std::string command = std::string(CPLDRIX_SIM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    // The loop reads in 4 KiB chunks until fread returns 0, which happens at end of output or on a
    // read error.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    int status = pclose(pipe);
    if (output) {
        *output = text;
    }
    // -1 means either that popen failed or that the tool did not exit normally, for example when
    // it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::vector<std::string>> SimTest::requestLog() const {
    std::vector<std::vector<std::string>> lines;
    // A missing log yields no lines. The fields used elsewhere are [0] sequence, [1] ">" for a
    // request or "<" for an answer, [2] the request name or the transport and cc summary, and [4]
    // the reason.
    std::istringstream in(readFile(controllerDir() / "requests.log"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        lines.push_back(fields);
    }
    return lines;
}

std::vector<std::string> SimTest::lastAnswerTo(const std::string& name) const {
    auto lines = requestLog();
    std::string sequence;
    // Later matches overwrite earlier ones, so the sequence kept belongs to the last request of
    // that name.
    for (const auto& fields : lines) {
        if (fields.size() >= 3 && fields[1] == ">" && fields[2] == name) {
            sequence = fields[0];
        }
    }
    // The answer is the first "<" line that shares that sequence. If no request of that name was
    // logged, the sequence stays empty and the result is empty.
    for (const auto& fields : lines) {
        if (!sequence.empty() && fields[0] == sequence && fields.size() >= 2 && fields[1] == "<") {
            return fields;
        }
    }
    return {};
}

std::string manifestEntry(int order, const std::string& body) {
    // For example, manifestEntry(3, "x") yields a TAB, then <File order="3">x</File>, then a
    // newline.
    return "\t<File order=\"" + std::to_string(order) + "\">" + body + "</File>\n";
}

std::string StagedUpdate::writeTo(const fs::path& dropBox) const {
    // With id "1234", the value p is "kav022/1234", and the manifest's entries 1–4 use it.
    const std::string p = "kav022/" + id;
    const std::string packageXml = "<SoftwareComponent vendorVersion=\"1\"/>\n";
    const std::string wrapper =
        "<Wrapper name=\"CPLD\" filePathName=\"FmpUpdateWrapper.efi\"><SupportedDevices>"
        "<Device componentID=\"" +
        id + "\"><FmpInfo FileExtension=\".jbc\"/></Device></SupportedDevices></Wrapper>\n";
    const std::string task =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SSIB><Record type=\"0\" "
        "cmd=\"FmpUpdateWrapper.efi /u frmw:\\" +
        id + "\\" + id +
        ".xml ramfs:\\output.xml\" category=\"CPLD\" taskName=\"CPLD\" /></SSIB>\n";
    // The four files hold exactly the strings whose MD5s are computed below, so their hashes match
    // only while the files stay unchanged.
    writeFile(dropBox / id / "current" / "package.xml", packageXml);
    writeFile(dropBox / id / "current" / imageName, image);
    writeFile(dropBox / id / (id + ".xml"), wrapper);
    writeFile(dropBox / "ssibinput.xml", task);
    // `inBox` is both the source inside the drop box and the destination under kav022. For
    // example, "1234/current/cpld_1.0.6.jbc" is copied to "kav022/1234/current/cpld_1.0.6.jbc".
    auto copy = [&](int order, const std::string& inBox, const std::string& content) {
        return manifestEntry(order, "<Hash>" + md5Hex(content) + "</Hash><Source>" + inBox +
                                        "</Source><Destination>kav022/" + inBox +
                                        "</Destination><Mode>filecopy</Mode>"
                                        "<Algorithm>MD5</Algorithm>\n");
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n";
    // Entries 1–4 are applied in order: make the component folder, delete previous, move current
    // to previous, then make a new current. On a second install, this order keeps the first
    // install's files in previous.
    xml += manifestEntry(1, "<Hash></Hash><Destination>" + p +
                                "</Destination><Mode>dirmake</Mode>\n<Algorithm>MD5</Algorithm>\n");
    xml += manifestEntry(2, "<Hash></Hash><Destination>" + p +
                                "/previous</Destination>\n<Mode>dirdelete</Mode>\n<Algorithm>MD5</"
                                "Algorithm>\n");
    xml += manifestEntry(3, "<Hash></Hash><SourceKAVEL>" + p +
                                "/current</SourceKAVEL>\n"
                                "<Destination>" +
                                p +
                                "/previous</Destination><Mode>dirmove</Mode>\n<Algorithm>MD5</"
                                "Algorithm>\n");
    xml += manifestEntry(4, "<Hash></Hash><Destination>" + p +
                                "/current</Destination><Mode>dirmake</Mode>\n<Algorithm>MD5</"
                                "Algorithm>\n");
    xml += copy(5, id + "/current/package.xml", packageXml);
    xml += copy(6, id + "/current/" + imageName, image);
    xml += copy(7, id + "/" + id + ".xml", wrapper);
    // The task entry has a source but no destination. Its hash is taken from the same `task` text
    // that was written to ssibinput.xml.
    xml += manifestEntry(8, "<Hash>" + md5Hex(task) +
                                "</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n"
                                "<Algorithm>MD5</Algorithm>\n");
    // Extra entries are appended after entry 8 exactly as given, with no check of their order
    // numbers.
    for (const std::string& entry : extraEntries) {
        xml += entry;
    }
    xml += "</KAVEL_Update>\n\n";
    // The returned text is the exact file content, and callers pass its md5Hex to secureUpdate.
    writeFile(dropBox / "update.xml", xml);
    return xml;
}

}  // namespace simtest
