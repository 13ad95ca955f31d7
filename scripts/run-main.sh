#!/usr/bin/env bash
# Installs what is missing, builds the producer and shows what was built; then
# runs the SDK demo against the simulated sensor on loopback: connect, set the
# line time, acquire a few hundred profiles, report the rate and some points.
# Exits non-zero when the simulator does not start or the demo did not get
# every profile it asked for.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOVIX_TESTS=OFF >/dev/null
cmake --build build/release --target PovixTL
echo "Producer: $(realpath build/release/PovixTL.cti)"
echo "Version:  $(cat build/release/version.txt)"

# The simulator and the demo live with the tests: configure them, build only these two.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOVIX_TESTS=ON -DPOVIX_BENCHMARKS=OFF >/dev/null
cmake --build build/demo --target povix-sim ostrek-demo

# POVIX_DEMO_PORT=0 lets the simulator take any free port; the demo is given
# the port the simulator reports.
port="${POVIX_DEMO_PORT:-32001}"
sim_out="$(mktemp)"
build/demo/tests/sim/povix-sim --address 127.0.0.1 --port "$port" >"$sim_out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT

listening=""
for _ in $(seq 100); do
    listening="$(sed -n 's/^povix-sim listening on [0-9.]*:\([0-9][0-9]*\)$/\1/p' "$sim_out")"
    if [ -n "$listening" ] || ! kill -0 "$sim_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$listening" ]; then
    echo "run-main: the simulated sensor did not start on 127.0.0.1 port $port:" >&2
    sed 's/^/  /' "$sim_out" >&2
    echo "run-main: is the port in use? Set POVIX_DEMO_PORT to a free port, or POVIX_DEMO_PORT=0 for any free one." >&2
    exit 1
fi
echo "Simulated sensor on 127.0.0.1 port $listening"

# The demo waits for the sensor itself (the SDK keeps connecting until it answers).
build/demo/tests/tools/ostrek-demo 127.0.0.1 "$listening" "${POVIX_DEMO_PROFILES:-500}" "${POVIX_DEMO_LINE_TIME_US:-500}"
