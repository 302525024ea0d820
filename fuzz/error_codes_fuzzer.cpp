// ErrorCodes.xml as the driver looks a status code up in it
// (Pelvane::getErrorMessage): every way through gives a message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzMachine.h"
#include "KoraUtil.h"
#include "Pelvane.h"

namespace {

struct Target {
    Target() {
        InPackageFolder here(machine);
        machine.setLocalMachineText(kKoraRegistryKey, kKoraVersionValue, "1.0");
        driver = std::make_unique<Pelvane>();
    }

    FuzzMachine machine;
    std::unique_ptr<Pelvane> driver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    InPackageFolder here(target.machine);
    target.machine.writeFile("ErrorCodes.xml", data, size);
    // Success, the code of an unusable package, and one the program never reports.
    for (int code : {0, 58, 1000}) {
        const std::string message = target.driver->getErrorMessage(code);
        FUZZ_CHECK(!message.empty());
    }
    return 0;
}
