#!/usr/bin/env bash
# cmake --install into a fresh prefix, then uses what it installed as consumers do: a GenTL
# consumer finds PovixTL.cti through GENICAM_GENTL64_PATH, every SDK header compiles on its
# own from the include folder, and an SDK application builds against the headers, links the
# installed .cti and calls the flat functions.
#   install-check.sh <build dir> <C++ compiler> <gentl-find> <GenTL folder> <SDK header folder>
set -euo pipefail
build=$1 cxx=$2 finder=$3 gentldir=$4 sdkdir=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"

cti="$prefix/$gentldir/PovixTL.cti"
[ -f "$cti" ] || { echo "not installed: $cti"; exit 1; }
include="$prefix/$(dirname "$sdkdir")"
sdk="$(basename "$sdkdir")"

# A consumer finds the producer through the search path (a missing folder in it is skipped).
out=$(GENICAM_GENTL64_PATH="$prefix/no-such-folder:$prefix/$gentldir" "$finder")
echo "$out"
grep -qF "$cti: Povix3D_GenTL_1_6 | Tarvik Dru" <<<"$out" || { echo "the consumer did not find PovixTL.cti"; exit 1; }
if GENICAM_GENTL64_PATH="$prefix/no-such-folder" "$finder" > /dev/null; then
    echo "a producer was found where none is"; exit 1
fi

# Every installed header compiles on its own.
count=0
for h in "$prefix/$sdkdir"/*.h; do
    echo "#include \"$sdk/$(basename "$h")\"" | "$cxx" -std=c++17 -fsyntax-only -I "$include" -x c++ - \
        || { echo "does not compile on its own: $h"; exit 1; }
    count=$((count + 1))
done
echo "$count SDK headers compile on their own"

# An SDK application against the installed headers and library.
cat > "$prefix/app.cpp" <<'APP'
#include <cstdio>
#include "sdk/Ostrek.h"
#include "sdk/OstrekDLL.h"
int main()
{
    int status = 7;
    const int unknown = Ostrek_GetConnectStatus(nullptr, &status);
    unsigned char version[64] = {};
    const int length = Ostrek_GetVersion(version, int(sizeof version));
    std::printf("Ostrek_GetConnectStatus(null): %d, status %d; version %s (%d)\n", unknown, status,
                reinterpret_cast<const char *>(version), length);
    return unknown == -1000 && length > 0 ? 0 : 1;   // a null handle leaves the status as it was
}
APP
"$cxx" -std=c++17 -I "$include" "$prefix/app.cpp" "$cti" -Wl,-rpath,"$prefix/$gentldir" -o "$prefix/app"
"$prefix/app"
