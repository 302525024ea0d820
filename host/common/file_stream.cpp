#include "host/files.h"

#include "host/host.h"

namespace host {

FileStream::FileStream() : std::iostream(nullptr) {
    setstate(std::ios::badbit);
}

FileStream::FileStream(const std::string& path, OpenMode mode, TextMode text)
    : std::iostream(nullptr) {
    open(path, mode, text);
}

FileStream::~FileStream() {
    close();
}

bool FileStream::open(const std::string& path, OpenMode mode, TextMode text) {
    close();
    buffer_ = host::get().openFileBuffer(path, mode, text);
    rdbuf(buffer_.get());  // also clears the state; a null buffer sets badbit
    return buffer_ != nullptr;
}

bool FileStream::close() {
    if (!buffer_) {
        return false;
    }
    const bool flushed = buffer_->pubsync() == 0;
    if (!flushed) {
        setstate(std::ios::failbit);
    }
    rdbuf(nullptr);
    buffer_.reset();
    setstate(std::ios::badbit);
    return flushed;
}

WriteOutcome writeWholeFile(const std::string& path, const std::string& text, OpenMode mode,
                            TextMode textMode) {
    FileStream file(path, mode, textMode);
    if (!file.is_open() || file.fail()) {
        return WriteOutcome::kNotOpened;
    }
    const bool written = !file.write(text.data(), static_cast<std::streamsize>(text.size())).fail();
    const bool flushed = file.close();
    return written && flushed ? WriteOutcome::kWritten : WriteOutcome::kNotWritten;
}

}  // namespace host
