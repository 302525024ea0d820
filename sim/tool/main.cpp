// cpldrix-sim: creates, scripts and inspects a simulated Windows machine and
// its controller for the Linux build of cpldrix. The machine is the folder
// named by CPLDRIX_MACHINE (default: cpldrix/machine under the user's state
// directory); the controller lives in its controller/ folder.
#include <iostream>
#include <string>

#include "commands.h"

namespace {

const char* const kUsage =
    "usage: cpldrix-sim COMMAND [ARGUMENTS]\n"
    "\n"
    "  init                      create or reset the machine with a healthy controller\n"
    "                            (presence kind 0, access state 0, generation 16,\n"
    "                            CPLD version 1.0.5, partitions KAV001..KAV005, KAV021..KAV023)\n"
    "  set KEY VALUE             cpld-version A.B.C | presence-kind N | access-state N |\n"
    "                            generation N | max-dynamic-size BYTES (the largest drop\n"
    "                            box the controller creates; 0 as the generation allows) |\n"
    "                            slots NAME,NAME,... (static slot 0, 1, ...;\n"
    "                            an empty name leaves the slot free) | winpe 0|1 |\n"
    "                            windows-version MAJOR.MINOR.BUILD | virtual-disk 0|1 (the\n"
    "                            controller's VQDRIVE disk in the host's disk list)\n"
    "  scenario FILE|none        load fault rules (see sim/README.md) and restart their\n"
    "                            occurrence counts; none drops them\n"
    "  show                      drives, controller, partitions and files, tasks, registry,\n"
    "                            installer, update and request logs\n"
    "  package DIR [--component-id ID] [--version A.B.C] [--library FILE] [--tool FILE]\n"
    "          [--windows]       write a demo update package (default component 1234, image\n"
    "                            version one revision above the controller's); its installer\n"
    "                            runs this cpldrix-sim, or the one --tool names; --windows\n"
    "                            takes the batch installer and the Windows library\n"
    "  reboot                    run the registered tasks (install the staged CPLD image),\n"
    "                            end sessions and volumes, drop volatile registry keys\n"
    "  boot-id                   print the machine's boot count (1 when made, one more\n"
    "                            at each reboot)\n"
    "  reg add|delete|query KEY [/v NAME | /ve | /va] [/t TYPE] [/d DATA] [/s] [/f]\n"
    "                            the simulated registry, like reg.exe\n"
    "  path WINPATH | --controller\n"
    "                            print the POSIX path of a Windows path on the machine, or\n"
    "                            the controller's folder\n"
    "  korainst PACKAGE_DIR install|uninstall\n"
    "                            the package installer's work on the machine (what the\n"
    "                            simulated korainst.bat runs): the library in System32\n"
    "                            and its version in the registry, logged to installer.log\n"
    "  write WINPATH TEXT        another process of the machine writes TEXT into the file\n"
    "                            WINPATH through the host, as a Windows program would: the\n"
    "                            machine's sharing rules and removable-disk policy apply\n"
    "                            (exit 1 and the error when refused)\n"
    "  replay LOGS | --report | none\n"
    "                            make the controller answer as the one in a field run's\n"
    "                            storage log did (LOGS: the folder with VOSK_DBG.log, or the\n"
    "                            file); --report: how far the program followed it\n"
    "  timeline LOGS (-o FILE.svg | --text)\n"
    "                            the phases of a field run (LOGS: the folder of VOSK_DBG.log\n"
    "                            and CPLDRIX.log, or VOSK_DBG.log itself) drawn as SVG, or\n"
    "                            as a table with the first failure\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        std::cout << kUsage;
        return 0;
    }
    simtool::Command command = simtool::findCommand(name);
    if (command == nullptr) {
        std::cerr << "cpldrix-sim: unknown command '" << name << "'\n" << kUsage;
        return 2;
    }
    return command(simtool::Args(argv + 2, argv + argc));
}
