#!/usr/bin/env bash
# Installs what is missing, builds the producer and shows what was built; then
# runs the SDK demo against the simulated sensor on loopback: connect, set the
# line time, acquire a few hundred profiles, report the rate and some points.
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

port="${POVIX_DEMO_PORT:-32001}"
build/demo/tests/sim/povix-sim --address 127.0.0.1 --port "$port" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
# The demo waits for the sensor itself (the SDK keeps connecting until it answers).
build/demo/tests/tools/ostrek-demo 127.0.0.1 "$port" "${POVIX_DEMO_PROFILES:-500}" "${POVIX_DEMO_LINE_TIME_US:-500}"
