// package.xml as both of the program's readers take it from the package
// folder: the driver's component identity (Pelvane::getCompInfoFromFile) and
// the storage session's lowest component identifier (secureKavel::getComponentId).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DriverStatus.h"
#include "FuzzMachine.h"
#include "KoraUtil.h"
#include "Pelvane.h"
#include "secureKavel.h"

namespace {

struct Target {
    Target() {
        InPackageFolder here(machine);
        // The access library counts as installed but is absent: the sessions
        // load nothing and send nothing, which is all the readers need.
        machine.setLocalMachineText(kKoraRegistryKey, kKoraVersionValue, "1.0");
        driver = std::make_unique<Pelvane>();
        session = std::make_unique<secureKavel>();
    }

    FuzzMachine machine;
    std::unique_ptr<Pelvane> driver;
    std::unique_ptr<secureKavel> session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    InPackageFolder here(target.machine);
    target.machine.writeFile("package.xml", data, size);

    const int status = target.driver->getCompInfoFromFile("package.xml");
    FUZZ_CHECK(status == toCode(DriverStatus::kSuccess) ||
               status == toCode(DriverStatus::kPackageUnusable));

    target.session->lastError = 0;
    std::string id = "unchanged";
    if (target.session->getComponentId(id)) {
        FUZZ_CHECK(target.session->lastError == 0);
    } else {
        FUZZ_CHECK(id == "unchanged");
        FUZZ_CHECK(target.session->lastError == toByte(StorageStatus::kPackageXml) ||
                   target.session->lastError == toByte(StorageStatus::kInternal));
    }
    return 0;
}
