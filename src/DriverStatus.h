// The codes of the driver's result documents: the Message id of the
// inventory and execution documents (0 reads as success there), and the key
// of a message in "ErrorCodes.xml". The package's installer reads them, so a
// value never changes once given.
#pragma once

enum class DriverStatus : int {
    kSuccess = 0,              // the inventory or update went through
    kInstructionRefused = 9,   // the session refused a staging instruction
    kLibraryUnavailable = 15,  // the controller's CPLD version could not be had
    kCopyFailed = 24,          // the image could not be prepared or staged
    kPackageUnusable = 58,     // "package.xml" is missing or names no component
    kSessionUnusable = 63,     // an update without a usable session or package
};

// The number the documents and the message catalogue carry.
constexpr int toCode(DriverStatus status) {
    return static_cast<int>(status);
}
