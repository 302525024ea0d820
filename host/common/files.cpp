// The file-data copy every host can offer: through the stream buffers of
// openFileBuffer, one bounded block at a time. It lives apart from the streams
// because it needs no active host: the simulated machine's library, linked
// without the program's host, carries it too.
#include <algorithm>
#include <vector>

#include "host/files.h"

namespace host {
namespace {

// Whatever the length of the copy, its bytes pass through a buffer of this size.
constexpr std::size_t kCopyBlock = 0x100000;

}  // namespace

CopyOutcome Files::copyFileRange(const std::string& source, std::uint64_t offset,
                                 std::uint64_t limit, const std::string& target,
                                 std::uint64_t& copied) {
    copied = 0;
    std::unique_ptr<std::streambuf> in = openFileBuffer(source, OpenMode::kRead, TextMode::kBinary);
    const auto start = std::streampos(static_cast<std::streamoff>(offset));
    if (!in || in->pubseekpos(start, std::ios::in) != start) {
        return CopyOutcome::kSourceUnreadable;
    }
    std::unique_ptr<std::streambuf> out =
        openFileBuffer(target, OpenMode::kWriteThrough, TextMode::kBinary);
    if (!out) {
        return CopyOutcome::kTargetUnwritable;
    }
    std::vector<char> buffer(kCopyBlock);
    while (copied < limit) {
        const auto want =
            static_cast<std::streamsize>(std::min<std::uint64_t>(kCopyBlock, limit - copied));
        const std::streamsize got = in->sgetn(buffer.data(), want);
        if (got <= 0) {
            break;
        }
        if (out->sputn(buffer.data(), got) != got) {
            out->pubsync();  // the file is closed as a stream would be
            return CopyOutcome::kTargetUnwritable;
        }
        copied += static_cast<std::uint64_t>(got);
    }
    // The flush of a write-through buffer forces the data onto the device.
    return out->pubsync() == 0 ? CopyOutcome::kCopied : CopyOutcome::kTargetUnwritable;
}

}  // namespace host
