// Windows check of the storage library's volumes under Wine, against the
// Windows build of the controller simulator: a real session with its own
// watcher thread and hidden window.
//
//   volume_session.exe dropbox      create, attach and look up the drop box,
//                                   flush, detach and delete it
//   volume_session.exe kav022       attach KAV022 by name, look it up, detach
//   volume_session.exe interrupted  attach and look up the drop box, then end
//                                   the session without detaching; prints
//                                   "letter=X"
//
// Run in a package folder (korainst.bat, kora\tavipm64.dll, voskdebuglog).
// Exit 0 when every check held.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "KavelPartition.h"
#include "psu.h"
#include "secureKavel.h"

// Seam headers first: <windows.h> defines macros with the seam's names.
#include <windows.h>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) {
        ++failures;
    }
}

std::string storageLog() {
    std::ifstream in("VOSK_DBG.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool driveExists(const std::string& root) {
    return !root.empty() && (GetLogicalDrives() & (1u << (root[0] - 'A'))) != 0;
}

std::string labelOf(const std::string& root) {
    char label[MAX_PATH + 1] = {};
    if (!GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr,
                               nullptr, 0)) {
        return std::string();
    }
    return label;
}

// The watcher's hidden window, and whether it runs on a thread of its own.
void checkWatcherWindow() {
    HWND window = FindWindowA("CLASS_OSTREL_RIX_VOSK", "WINDOW_OSTREL_RIX_VOSK");
    check(window != nullptr, "the watcher's hidden window exists");
    check(window != nullptr && !IsWindowVisible(window), "the window is hidden");
    check(window != nullptr && GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId(),
          "the window belongs to the watcher thread, not the main thread");
}

void checkFoundByWatcher(const std::string& label, const std::string& root) {
    check(storageLog().find("WaitForDriveWithLabel Got a device with label=" + label +
                            " and letter=" + root) != std::string::npos,
          "the watcher's window received the arrival of " + label + " at " + root);
}

std::unique_ptr<secureKavel> openSession() {
    auto session = std::make_unique<secureKavel>();
    check(session->sessionReady == 1, "the access library is loaded");
    check(session->openSession(), "the storage session opens");
    return session;
}

// The drop box created, attached and looked up; its drive root.
std::string attachDropBox(secureKavel& session) {
    std::uint32_t allocated = 0;
    check(session.CreateDropBox(1048576, allocated), "CreateDropBox");
    check(allocated == 1048576, "allocated size 1048576");
    const std::uint16_t bit = kavelPartitionTable[0].attachBit;
    check(session.AttachPartition(0, bit, 0), "AttachPartition(0, drop box bit, 0)");
    std::string root;
    check(session.getPartDrive("SECUPD", root) == 1, "getPartDrive(\"SECUPD\")");
    check(driveExists(root), "the drive root " + root + " exists");
    check(labelOf(root) == "SECUPD", "the drive is labelled SECUPD");
    checkFoundByWatcher("SECUPD", root);
    checkWatcherWindow();
    return root;
}

void dropBox() {
    auto session = openSession();
    std::string root = attachDropBox(*session);
    {
        std::ofstream file(root + "update.xml");
        file << "<update/>\n";
    }
    check(GetFileAttributesA((root + "update.xml").c_str()) != INVALID_FILE_ATTRIBUTES,
          "a file is written to the drop box");
    // Whether Wine opens the volume device is Wine's affair; what the session
    // does before the detach is the line checked below.
    (void)flushVolume(root);
    check(storageLog().find("Syncing \\\\.\\" + root.substr(0, 2)) != std::string::npos,
          "the volume is flushed before the detach");
    check(session->DetachPartition(0, kavelPartitionTable[0].attachBit, 0), "DetachPartition");
    check(!driveExists(root), "the drive letter is gone after the detach");
    check(session->DeleteDropBox(), "DeleteDropBox");
    session.reset();
    check(FindWindowA("CLASS_OSTREL_RIX_VOSK", nullptr) == nullptr,
          "the watcher's window is gone with the session");
    check(storageLog().find("CNotifyWindow:: MainWndProc WM_DESTROY") != std::string::npos,
          "the window was closed and destroyed by its own thread");
    check(storageLog().find("it is left to the end of the process") == std::string::npos,
          "the watcher thread ended within its wait");
}

void kav022() {
    auto session = openSession();
    check(session->AttachKavelPartition("KAV022"), "AttachKavelPartition(\"KAV022\")");
    std::string mountPoint = kavelPartitionTable[22].mountPoint;
    check(driveExists(mountPoint), "record 22's mount point " + mountPoint + " exists");
    check(labelOf(mountPoint) == "KAV022", "the drive is labelled KAV022");
    checkFoundByWatcher("KAV022", mountPoint);
    std::string root;
    check(session->getPartDrive("KAV022", root) == 1 && root == mountPoint,
          "getPartDrive(\"KAV022\") returns the same root");
    check(session->DetachKavelPartition("KAV022"), "DetachKavelPartition(\"KAV022\")");
    check(!driveExists(mountPoint), "the drive letter is gone after the detach");
}

// A run that stops between attach and detach: the session's end still
// leaves no volume and no drop box behind.
void interrupted() {
    std::string root;
    {
        auto session = openSession();
        root = attachDropBox(*session);
        std::printf("letter=%c\n", root.empty() ? '?' : root[0]);
    }
    check(!driveExists(root), "no drive letter is left after the session ended");
    auto session = openSession();
    check(session->getDynPartIndexInfo() == 0, "the controller reports no drop box");
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dropbox") {
        dropBox();
    } else if (mode == "kav022") {
        kav022();
    } else if (mode == "interrupted") {
        interrupted();
    } else {
        std::printf("usage: volume_session.exe dropbox|kav022|interrupted\n");
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
