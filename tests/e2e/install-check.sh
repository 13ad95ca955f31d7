#!/usr/bin/env bash
# cmake --install into a fresh prefix, then uses what it installed as consumers do: a GenTL
# consumer finds PovixTL.cti through GENICAM_GENTL64_PATH, every SDK header compiles on its
# own from the include folder, and SDK applications build against the headers, link the
# installed .cti and run: one calls the flat functions without a sensor, the text-taking
# functions compile with string literals in C++ under -Wwrite-strings -Werror and from C, the SDK demo
# (ostrek-demo.cpp, built with the commands the README gives) acquires profiles from a
# simulated sensor on loopback, once with an rpath and once through LD_LIBRARY_PATH.
#   install-check.sh <build dir> <C++ compiler> <gentl-find> <GenTL folder> <SDK header folder>
#                    <povix-sim> <ostrek-demo.cpp> <C compiler>
set -euo pipefail
build=$1 cxx=$2 finder=$3 gentldir=$4 sdkdir=$5 sim=$6 demo=$7 cc=$8
prefix=$(mktemp -d)
simpid=
trap '[ -z "$simpid" ] || kill "$simpid" 2>/dev/null; rm -rf "$prefix"' EXIT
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

# Every function that takes a text it only reads takes string literals: from C++ without a
# warning, and from C, so the interface stays C-callable. None reaches a sensor: the addresses are
# refused and the handle is null, and each answers as it does for them.
cat > "$prefix/texts.inc" <<'TEXTS'
    int failures = 0;
    char buffer[64];
    failures += Ostrek_Connect("not an address", "32001", 0) != 0;
    Ostrek_ConnectEx(0, "not an address", "32001", 0);
    failures += Ostrek_ConnectUDP("127.0.0.1", "70000", "127.0.0.1", "32005") != 0;
    failures += Ostrek_WriteData(0, "SetNoSuchSetting=1\r", 19) != OSTREK_INVALIDHANDLE;
    failures += Ostrek_GetInfo(0, buffer, (int)sizeof buffer, "xml") != OSTREK_INVALIDHANDLE;
    failures += Ostrek_ReadData(0, "SerialNumber", buffer, (int)sizeof buffer, 0) != OSTREK_INVALIDHANDLE;
    failures += Ostrek_SetLinearizationFile(0, "no-such-table.bin") != OSTREK_INVALIDHANDLE;
    printf("text functions with literals: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
TEXTS
printf '#include <cstdio>\n#include "sdk/Ostrek.h"\nint main()\n{\n#include "texts.inc"\n}\n' > "$prefix/texts.cpp"
printf '#include <stdio.h>\n#include "sdk/Ostrek.h"\nint main(void)\n{\n#include "texts.inc"\n}\n' > "$prefix/texts.c"
"$cxx" -std=c++17 -Wall -Wextra -Wwrite-strings -Werror -I "$include" -I "$prefix" "$prefix/texts.cpp" "$cti" \
    -Wl,-rpath,"$prefix/$gentldir" -o "$prefix/texts-cpp"
"$cc" -std=c99 -Wall -Wextra -Wwrite-strings -Werror -pedantic -I "$include" -I "$prefix" "$prefix/texts.c" "$cti" \
    -Wl,-rpath,"$prefix/$gentldir" -o "$prefix/texts-c"
"$prefix/texts-cpp"
"$prefix/texts-c"

# What the library needs at run time besides the C and C++ runtimes (the README names it).
needed=$(readelf -d "$cti" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v -E '^(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64)\.so' || true)
[ "$needed" = "libtinyxml2.so.9" ] || { echo "runtime dependencies changed, update the README: $needed"; exit 1; }

# The SDK demo as the README builds it, against a simulated sensor on a free loopback port.
"$cxx" -std=c++17 -I "$include" "$demo" "$cti" -Wl,-rpath,"$prefix/$gentldir" -o "$prefix/ostrek-app"
"$cxx" -std=c++17 -I "$include" "$demo" "$cti" -o "$prefix/ostrek-app-plain"
if env -u LD_LIBRARY_PATH "$prefix/ostrek-app-plain" --help > /dev/null 2>&1; then
    echo "an application without an rpath started without LD_LIBRARY_PATH"; exit 1
fi
"$sim" --address 127.0.0.1 --port 0 > "$prefix/sim.out" &
simpid=$!
port=
for _ in $(seq 1 200); do
    port=$(sed -n 's/^povix-sim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$prefix/sim.out")
    [ -n "$port" ] && break
    kill -0 "$simpid" 2>/dev/null || { echo "povix-sim ended"; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "povix-sim did not say where it listens"; exit 1; }
"$prefix/ostrek-app" 127.0.0.1 "$port" 50 1000
LD_LIBRARY_PATH="$prefix/$gentldir" "$prefix/ostrek-app-plain" 127.0.0.1 "$port" 50 1000
echo "the SDK demo built against the installed files acquired its profiles"
