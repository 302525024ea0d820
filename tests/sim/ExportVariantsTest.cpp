// The builds of the library that lack one export, for testing how the
// program copes with a library missing a function.
#include <dlfcn.h>

#include <string>

#include "SimFixture.h"
#include "tavipm/tavipm.h"

namespace simtest {
namespace {

// Each variant folder must hold a build without the one export it is paired with; `all` lists
// every export the test checks, so each pair's second name has to be one of them.
TEST(ExportVariants, EachVariantLacksExactlyItsFunction) {
    const std::string all[] = {TAVIPM_COMMAND_NAME, TAVIPM_GET_SYSTEM_INFO_PARAMETER_NAME,
                               TAVIPM_FREE_GENERIC_NAME, TAVIPM_OEM_GET_CPLD_VERSION_NAME};
    const std::pair<std::string, std::string> variants[] = {
        {"no_command", TAVIPM_COMMAND_NAME},
        {"no_system_info", TAVIPM_GET_SYSTEM_INFO_PARAMETER_NAME},
        {"no_free", TAVIPM_FREE_GENERIC_NAME},
        {"no_cpld_version", TAVIPM_OEM_GET_CPLD_VERSION_NAME},
    };
    for (const auto& [folder, missing] : variants) {
        std::string path = std::string(TAVIPM_SIM_VARIANTS) + "/" + folder + "/tavipm64.dll";
        // RTLD_NOW makes dlopen fail if any undefined symbol of the variant cannot be bound at
        // load, and RTLD_LOCAL keeps one variant's symbols from serving the next one loaded.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << path << ": " << dlerror();
        for (const std::string& name : all) {
            // Comparing the two booleans fails both when the paired export is still found and when
            // any other export is gone; for no_free, only TAVIPM_FREE_GENERIC_NAME may give
            // nullptr.
            EXPECT_EQ(dlsym(library, name.c_str()) == nullptr, name == missing)
                << folder << " " << name;
        }
        // Each variant is closed before the next is opened, so no two variant builds are loaded at
        // once.
        dlclose(library);
    }
}

TEST(ExportVariants, FullLibraryExportsOnlyTheFourFunctions) {
    const Library& lib = Library::simulator();
    ASSERT_NE(lib.handle, nullptr);
    EXPECT_NE(lib.command, nullptr);
    EXPECT_NE(lib.systemInfo, nullptr);
    EXPECT_NE(lib.freeGeneric, nullptr);
    EXPECT_NE(lib.cpldVersion, nullptr);
    // Its copy of the machine code stays inside.
    EXPECT_EQ(dlsym(lib.handle,
                    "_ZN7simhost7Machine8addDriveEjRKNSt7__cxx1112basic_stringIcSt11char_"
                    "traitsIcESaIcEEES8_"),
              nullptr);
}

}  // namespace
}  // namespace simtest
