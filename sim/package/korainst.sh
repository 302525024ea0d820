#!/bin/sh
# korainst.bat for the simulated machine (the simulated host runs .bat files
# with /bin/sh and passes CPLDRIX_MACHINE on). cpldrix-sim package writes it
# into a package with the path of cpldrix-sim in place of the marker below.
#
#   korainst.bat install     copy kora/tavipm64.dll into C:\Windows\System32 and
#                            record the library's version in the registry
#   korainst.bat uninstall   undo both
#
# Every run appends "<action> <exit status>" to installer.log in the
# controller's folder. cpldrix-sim korainst does the work, in one process.
exec '@CPLDRIX_SIM@' korainst "$(cd "$(dirname "$0")" && pwd)" "$1"
