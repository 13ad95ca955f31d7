#!/usr/bin/env bash
# cmake --install into a fresh prefix, then uses what it installed as consumers do: a GenTL
# consumer finds PovixTL.cti through GENICAM_GENTL64_PATH; the GenTL header compiles on its own
# in C and C++, and a GenTL consumer written in C, built against it alone, loads the installed
# producer and reads its identity (its version is the project's version); every SDK header
# compiles on its own from the include folder, and SDK applications build against the
# headers, link the installed .cti and run: one calls the flat functions without a sensor, the
# text-taking functions compile with string literals in C++ under -Wwrite-strings -Werror and
# from C, the SDK demo (ostrek-demo.cpp, built with the commands the README gives) acquires
# profiles from a simulated sensor on loopback, once with an rpath and once through
# LD_LIBRARY_PATH.
#   install-check.sh <build dir> <C++ compiler> <C compiler> <gentl-find> <GenTL folder>
#                    <GenTL header folder> <SDK header folder> <povix-sim> <ostrek-demo.cpp>
set -euo pipefail
build=$1 cxx=$2 cc=$3 finder=$4 gentldir=$5 gentlinclude=$6 sdkdir=$7 sim=$8 demo=$9
prefix=$(mktemp -d)
simpid=
trap '[ -z "$simpid" ] || kill "$simpid" 2>/dev/null; rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"

cti="$prefix/$gentldir/PovixTL.cti"
[ -f "$cti" ] || { echo "not installed: $cti"; exit 1; }
[ -f "$prefix/$gentlinclude/GenTL.h" ] || { echo "not installed: $prefix/$gentlinclude/GenTL.h"; exit 1; }
include="$prefix/$(dirname "$sdkdir")"
sdk="$(basename "$sdkdir")"
version=$(cat "$build/version.txt")

# A consumer finds the producer through the search path (a missing folder in it is skipped).
out=$(GENICAM_GENTL64_PATH="$prefix/no-such-folder:$prefix/$gentldir" "$finder")
echo "$out"
grep -qF "$cti: Povix3D_GenTL_1_6 | Tarvik Dru" <<<"$out" || { echo "the consumer did not find PovixTL.cti"; exit 1; }
if GENICAM_GENTL64_PATH="$prefix/no-such-folder" "$finder" > /dev/null; then
    echo "a producer was found where none is"; exit 1
fi

# The GenTL header on its own, strict, in C and C++.
for std in c99 c11 c17; do
    echo '#include "GenTL.h"' | "$cc" -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only \
        -I "$prefix/$gentlinclude" -x c - || { echo "GenTL.h does not compile on its own as $std"; exit 1; }
done
for std in c++11 c++17; do
    echo '#include "GenTL.h"' | "$cxx" -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only \
        -I "$prefix/$gentlinclude" -x c++ - || { echo "GenTL.h does not compile on its own as $std"; exit 1; }
done

# A GenTL consumer in C, against the installed header alone: loads the producer, opens the
# system and reads its identity and the GenTL version it implements.
cat > "$prefix/consumer.c" <<'CONSUMER'
#include <dlfcn.h>
#include <stdio.h>
#include "GenTL.h"
static int Text(PTLGetInfo getInfo, TL_HANDLE tl, TL_INFO_CMD cmd, char *text, size_t size)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return getInfo(tl, cmd, &type, text, &size) == GC_ERR_SUCCESS && type == INFO_DATATYPE_STRING;
}
int main(int argc, char **argv)
{
    void *library = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    PGCInitLib initLib;
    PGCCloseLib closeLib;
    PTLOpen tlOpen;
    PTLClose tlClose;
    PTLGetInfo getInfo;
    TL_HANDLE tl = GENTL_INVALID_HANDLE;
    char id[256], version[64];
    uint32_t major = 0, minor = 0;
    size_t size = sizeof major;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    int ok;
    if (library == NULL)
        return 1;
    *(void **)&initLib = dlsym(library, "GCInitLib");
    *(void **)&closeLib = dlsym(library, "GCCloseLib");
    *(void **)&tlOpen = dlsym(library, "TLOpen");
    *(void **)&tlClose = dlsym(library, "TLClose");
    *(void **)&getInfo = dlsym(library, "TLGetInfo");
    if (!initLib || !closeLib || !tlOpen || !tlClose || !getInfo || initLib() != GC_ERR_SUCCESS)
        return 1;
    ok = tlOpen(&tl) == GC_ERR_SUCCESS && Text(getInfo, tl, TL_INFO_ID, id, sizeof id) &&
         Text(getInfo, tl, TL_INFO_VERSION, version, sizeof version) &&
         getInfo(tl, TL_INFO_GENTL_VER_MAJOR, &type, &major, &size) == GC_ERR_SUCCESS &&
         getInfo(tl, TL_INFO_GENTL_VER_MINOR, &type, &minor, &size) == GC_ERR_SUCCESS;
    if (ok)
        printf("%s %s GenTL %u.%u\n", id, version, (unsigned)major, (unsigned)minor);
    if (tl != GENTL_INVALID_HANDLE)
        tlClose(tl);
    closeLib();
    dlclose(library);
    return ok ? 0 : 1;
}
CONSUMER
"$cc" -std=c99 -Wall -Wextra -Werror -I "$prefix/$gentlinclude" "$prefix/consumer.c" -ldl -o "$prefix/consumer"
out=$("$prefix/consumer" "$cti")
echo "$out"
[ "$out" = "Povix3D_GenTL_1_6 $version GenTL 1.6" ] \
    || { echo "the consumer built against the installed GenTL.h read the producer wrong"; exit 1; }

# Every installed SDK header compiles on its own.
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
