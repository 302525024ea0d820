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
# controller's folder.
sim='@CPLDRIX_SIM@'
key='HKLM\SOFTWARE\Ostrel Computer Corporation\OstrelKORA\CurrentVersion'
here=$(cd "$(dirname "$0")" && pwd)

install() {
    system=$("$sim" path 'C:\Windows\System32') || return 1
    cp "$here/kora/tavipm64.dll" "$system/tavipm64.dll" || return 1
    "$sim" reg add "$key" /v Version /t REG_SZ /d 1.0.0 /f >/dev/null
}

uninstall() {
    system=$("$sim" path 'C:\Windows\System32') || return 1
    rm -f "$system/tavipm64.dll" || return 1
    "$sim" reg delete "$key" /v Version /f >/dev/null 2>&1
}

case "$1" in
    install) install; status=$? ;;
    uninstall) uninstall; status=$? ;;
    *) echo "usage: korainst.bat install|uninstall" >&2; status=2 ;;
esac

state=$("$sim" path --controller) && mkdir -p "$state" &&
    echo "$1 $status" >> "$state/installer.log"
exit $status
