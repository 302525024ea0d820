#include <fcntl.h>

#include <csignal>

#include <cerrno>

#include "host/host.h"
#include "sim_host.h"

namespace {

// A standard stream closed by whoever started the program would hand its
// descriptor to the next file opened (the run lock, a log) and the document
// would be written there. Each one that is closed is opened on the null
// device instead, as Windows gives such a process no handle at all; open()
// takes the lowest free descriptor, so going in order fills exactly the gaps.
void openClosedStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            (void)::open("/dev/null", O_RDWR);
        }
    }
}

// On Windows a write to a pipe whose reader has gone fails (ERROR_NO_DATA)
// and the program goes on: it reports the document undelivered and puts the
// host back. A POSIX process would be ended by SIGPIPE in the middle of that
// write instead, with the host still changed, so the simulated Windows
// process lets such a write fail as Windows does.
void failWritesToClosedPipes() {
    (void)std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

namespace host {

// On Linux the program runs against the simulated machine named by
// CPLDRIX_MACHINE (or the default one), created on first use.
Host& platformHost() {
    static simhost::SimHost* instance = [] {
        openClosedStandardStreams();
        failWritesToClosedPipes();
        simhost::Machine machine(simhost::Machine::defaultDirectory());
        machine.ensure();
        return new simhost::SimHost(std::move(machine));
    }();
    return *instance;
}

}  // namespace host
