#!/usr/bin/env bash
# Checks the producer's dynamic symbol table: every GenTL function of the export list is
# there, and nothing else leaves the library but the sensor SDK's API, all of which is there. No unique symbols
# either: they would keep the library loaded after dlclose.
# Usage: check-exports.sh <PovixTL.cti> <GenTLExports.map>
set -euo pipefail
cti=$1 map=$2
fail=0
defined=$(nm -D --defined-only "$cti" | awk '{print $3}')
while read -r name; do
    grep -qx "$name" <<<"$defined" || { echo "missing export: $name"; fail=1; }
done < <(sed -n '/global:/,/local:/p' "$map" | grep -oE '^\s+[A-Za-z]+;' | tr -d ' ;')
count=$(sed -n '/global:/,/local:/p' "$map" | grep -cE '^\s+[A-Za-z]+;')
[ "$count" -eq 64 ] || { echo "export list names $count functions, not 64"; fail=1; }
# The SDK's API: its flat functions, its classes (members, vtables, typeinfo), the
# linearisation functions with their record readers and the global facade. A class name
# matches only with its length prefix, so a longer name that starts the same does not.
sdk_classes=(OstrekDLL ISensor COstrek EthernetInterface TcpInterface UdpInterface TransferAttr)
sdk_functions=(ReadLinDatFile ReadLinDatBuffer FreeLinDat Linearize biceval xyintv1
               read_Mat_XZ read_Mat_buff read_dru_sn read_RangeInfo)
ostrek_functions=(Connect ConnectEx ConnectUDP ConvertMmToPix Disconnect GetConnectStatus
                  GetDllFiFoState GetImage GetInfo GetLinDatType GetRangeImage GetRawData GetVersion
                  GetXZIExtended Linearize ReadData ResetDllFiFo SetLinearizationFile
                  SetReadDataCallback WriteData)
alternatives=()
for c in "${sdk_classes[@]}"; do alternatives+=("_ZNK?${#c}$c" "_ZT[ISV]${#c}$c"); done
for f in "${sdk_functions[@]}"; do alternatives+=("_Z${#f}$f"); done
sdk="^(Ostrek_[A-Za-z]+\$|m_cDll\$|$(IFS='|'; echo "${alternatives[*]}"))"
# Each of them is there: the 20 flat functions, the facade, every function, and for every
# class with code its typeinfo and members (TransferAttr is a plain record: no symbols).
required=(m_cDll)
for f in "${ostrek_functions[@]}"; do required+=("Ostrek_$f"); done
for c in OstrekDLL ISensor COstrek EthernetInterface TcpInterface UdpInterface; do
    required+=("_ZTI${#c}$c")
done
for name in "${required[@]}"; do
    grep -qx "$name" <<<"$defined" || { echo "missing export: $name"; fail=1; }
done
prefixes=()
for f in "${sdk_functions[@]}"; do prefixes+=("_Z${#f}$f"); done
for c in OstrekDLL COstrek EthernetInterface TcpInterface UdpInterface; do prefixes+=("_ZN${#c}$c"); done
for prefix in "${prefixes[@]}"; do
    grep -q "^$prefix" <<<"$defined" || { echo "missing export: $prefix..."; fail=1; }
done
[ "$(grep -c '^Ostrek_' <<<"$defined")" -eq 20 ] || { echo "not 20 flat SDK functions"; fail=1; }
gentl=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^\s+[A-Za-z]+;' | tr -d ' ;')
while read -r name; do
    [ -z "$name" ] && continue
    grep -qx "$name" <<<"$gentl" && continue
    grep -qE "$sdk" <<<"$name" && continue
    echo "unexpected export: $name"; fail=1
done <<<"$defined"
if nm -D "$cti" | grep -q ' u '; then
    echo "unique symbols exported:"; nm -D "$cti" | grep ' u '; fail=1
fi
[ $fail -eq 0 ] && echo "exports ok: $(wc -l <<<"$defined") symbols"
exit $fail
