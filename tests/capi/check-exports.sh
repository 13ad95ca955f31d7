#!/usr/bin/env bash
# Checks the producer's dynamic symbol table: every GenTL function of the export list is
# there, and nothing else leaves the library but the sensor SDK's API. No unique symbols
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
sdk='^(Ostrek_|_ZN9OstrekDLL|_ZN7ISensor|_ZN7COstrek|_ZN17EthernetInterface|_ZN12TcpInterface|_ZN12UdpInterface|_ZN12TransferAttr|_ZT[ISV]9OstrekDLL|_ZT[ISV]7ISensor|_ZT[ISV]17EthernetInterface|_ZT[ISV]12TcpInterface|_ZT[ISV]12UdpInterface|_Z[0-9]+(ReadLinDatFile|ReadLinDatBuffer|FreeLinDat|Linearize|biceval|xyintv1|read_Mat_XZ|read_Mat_buff|read_dru_sn|read_RangeInfo)|m_cDll$)'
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
