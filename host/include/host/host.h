// The host seam: every operating-system service the program uses, as a set of
// interfaces keeping the Win32 contracts (arguments, results, last-error
// codes). host/win32 forwards them to the real API; host/sim emulates them
// over a simulated machine. Code above the seam calls host::get() only.
#pragma once

#include "host/clock.h"
#include "host/console.h"
#include "host/environment.h"
#include "host/files.h"
#include "host/processes.h"
#include "host/registry.h"
#include "host/security.h"
#include "host/devices.h"
#include "host/threads.h"
#include "host/volumes.h"
#include "host/window.h"

namespace host {

class Host : public Files,
             public Registry,
             public Security,
             public Processes,
             public Environment,
             public Clock,
             public Console,
             public Devices,
             public Volumes,
             public Threads,
             public Windowing {
  public:
    ~Host() override = default;

    // The calling thread's last error, as GetLastError/SetLastError.
    virtual Dword GetLastError() = 0;
    virtual void SetLastError(Dword error) = 0;
};

// The active host. The first call creates the platform's own host; tests and
// tools replace it with install().
Host& get();

// Makes `replacement` the active host and returns the previous one (null when
// none was created yet). The caller keeps ownership of both.
Host* install(Host* replacement);

// The platform's own host (host/win32 or host/sim), created on first use.
Host& platformHost();

}  // namespace host
