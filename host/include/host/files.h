// Files, directories and the current directory.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "host/types.h"

namespace host {

enum class OpenMode {
    kWriteTruncate,  // create or truncate, no sharing restriction towards others
    kAppend,         // create if missing, every write at the end
    kRead,           // existing file, read only, no sharing restriction
    // Existing file, read only; while it is open nobody else may write,
    // delete or rename it (it shares reading only), and it cannot be opened
    // while someone else has it open for writing or deleting
    // (ERROR_SHARING_VIOLATION): what is read from it stays what it holds.
    kReadDenyWrite,
    // As kWriteTruncate, and every flush of the stream (its close included)
    // also forces the written data onto the device (FlushFileBuffers), so a
    // removable volume taken away afterwards holds the whole file.
    kWriteThrough,
};

enum class TextMode { kText, kBinary };

// How a copy of file data ended (Files::copyFileRange).
enum class CopyOutcome {
    kCopied,
    kSourceUnreadable,  // the source could not be opened or positioned
    kTargetUnwritable,  // the target could not be created, written or forced onto the device
};

// GetFileAttributesExA with GetFileExInfoStandard: the fields the program
// reads of WIN32_FILE_ATTRIBUTE_DATA.
constexpr int GetFileExInfoStandard = 0;
struct FileAttributeData {
    Dword dwFileAttributes = 0;
    Dword nFileSizeHigh = 0;
    Dword nFileSizeLow = 0;
};

struct FindData {
    Dword dwFileAttributes = 0;
    Dword nFileSizeHigh = 0;
    Dword nFileSizeLow = 0;
    char cFileName[MAX_PATH] = {};
};

// What a name finally leads to (Files::finalFile).
struct FinalFile {
    std::string path;  // full path, drive letter form, without the "\\?\" prefix
    Dword attributes = 0;
    Qword size = 0;
};

class Files {
  public:
    virtual ~Files() = default;

    [[nodiscard]] virtual Dword GetCurrentDirectoryA(Dword bufferLength, char* buffer) = 0;
    [[nodiscard]] virtual Bool SetCurrentDirectoryA(const char* path) = 0;
    [[nodiscard]] virtual Dword GetFileAttributesA(const char* path) = 0;
    [[nodiscard]] virtual Bool CreateDirectoryA(const char* path, void* securityAttributes) = 0;
    [[nodiscard]] virtual Bool DeleteFileA(const char* path) = 0;
    // Renames within a volume; with MOVEFILE_REPLACE_EXISTING over a file
    // that exists, in one step: a reader sees the old file or the new one,
    // never a mix. MOVEFILE_WRITE_THROUGH returns only once the rename is on
    // the device.
    [[nodiscard]] virtual Bool MoveFileExA(const char* existing, const char* newName,
                                           Dword flags) = 0;

    // Directory search with a wildcard pattern, entries in file-system order.
    [[nodiscard]] virtual Handle FindFirstFileA(const char* pattern, FindData* data) = 0;
    [[nodiscard]] virtual Bool FindNextFileA(Handle search, FindData* data) = 0;
    [[nodiscard]] virtual Bool FindClose(Handle search) = 0;

    // A stream buffer on the named file, or null with the last error set.
    // This is where the C++ file streams of the program meet the seam.
    [[nodiscard]] virtual std::unique_ptr<std::streambuf> openFileBuffer(const std::string& path,
                                                                         OpenMode mode,
                                                                         TextMode text) = 0;

    // Attributes and size of a file or directory (infoLevel
    // GetFileExInfoStandard); 0 with the last error set when it cannot be
    // examined.
    [[nodiscard]] virtual Bool GetFileAttributesExA(const char* path, int infoLevel,
                                                    FileAttributeData* data) = 0;

    // The file or folder that `path` finally leads to, every link and
    // junction on the way followed: CreateFileA with no access and backup
    // semantics, then
    // GetFinalPathNameByHandleA (VOLUME_NAME_DOS) and
    // GetFileInformationByHandle; a handle that is no disk file
    // (GetFileType) adds FILE_ATTRIBUTE_DEVICE. 0 with the last error set
    // when it cannot be examined.
    [[nodiscard]] virtual Bool finalFile(const char* path, FinalFile* file) = 0;

    // Copies at most `limit` bytes of file `source`, from byte `offset` on,
    // into the new file `target` (an existing one is replaced) and forces
    // them onto the device before it returns, as a file written through
    // OpenMode::kWriteThrough. `copied` counts the bytes written; a source
    // that ends at `offset` gives kCopied with nothing copied. This one moves
    // the bytes through the stream buffers of openFileBuffer, one bounded
    // block at a time; a host whose system copies file data by itself may do
    // better, with the same outcomes.
    virtual CopyOutcome copyFileRange(const std::string& source, std::uint64_t offset,
                                      std::uint64_t limit, const std::string& target,
                                      std::uint64_t& copied);
};

// An output/input file stream whose file is opened through the active host,
// so it honours the host's path rules and sharing flags.
class FileStream : public std::iostream {
  public:
    FileStream();
    FileStream(const std::string& path, OpenMode mode, TextMode text = TextMode::kText);
    ~FileStream() override;

    // Opens the file; on failure the stream is left in a failed state.
    bool open(const std::string& path, OpenMode mode, TextMode text = TextMode::kText);
    // Flushes and releases the file; a failed flush sets the failed state.
    // True when the file was open and its last flush succeeded.
    bool close();
    bool is_open() const { return buffer_ != nullptr; }

  private:
    std::unique_ptr<std::streambuf> buffer_;
};

enum class WriteOutcome { kWritten, kNotOpened, kNotWritten };

// Writes `text` as the whole content of `path`, opened in `mode`. A file that
// could not be opened, or whose write or last flush (the close's, onto the
// device in kWriteThrough mode) failed, is told apart, so that the caller
// logs its own lines; a file not written whole is never reported written.
[[nodiscard]] WriteOutcome writeWholeFile(const std::string& path, const std::string& text,
                                          OpenMode mode, TextMode textMode);

}  // namespace host
