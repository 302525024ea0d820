// write: another process of the machine writes a file through the simulated
// host, as a Windows program would, so the machine's sharing rules and the
// removable-disk policy apply to it as to the program.
#include <iostream>
#include <memory>
#include <streambuf>

#include "commands.h"
#include "controller_access.h"
#include "sim_host.h"

namespace simtool {

int writeCommand(const Args& args) {
    if (args.size() != 2) {
        std::cerr << "usage: cpldrix-sim write WINPATH TEXT\n";
        return 2;
    }
    simhost::SimHost host(currentMachine());
    std::unique_ptr<std::streambuf> file =
        host.openFileBuffer(args[0], host::OpenMode::kWriteTruncate, host::TextMode::kBinary);
    if (file == nullptr) {
        std::cerr << "cpldrix-sim: " << args[0] << " not written, error " << host.GetLastError()
                  << "\n";
        return 1;
    }
    const std::string& text = args[1];
    if (file->sputn(text.data(), static_cast<std::streamsize>(text.size())) !=
            static_cast<std::streamsize>(text.size()) ||
        file->pubsync() != 0) {
        std::cerr << "cpldrix-sim: " << args[0] << " not written whole\n";
        return 1;
    }
    return 0;
}

}  // namespace simtool
