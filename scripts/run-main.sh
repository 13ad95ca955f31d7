#!/usr/bin/env bash
# Installs what is missing, builds the producer and shows what was built; then
# does what a user of the producer does: a simulated sensor answers discovery and
# the sensor connection, and a GenTL consumer program loads PovixTL.cti with
# dlopen, finds the sensor, opens it, sets line rate and frame height, streams a
# few frames and prints the rates and some X, Z and intensity values. Second, the
# SDK demo against the simulated sensor on loopback: connect, set the line time,
# acquire a few hundred profiles, report the rate and some points.
# Exits non-zero when a simulator does not start, the consumer fails or the demo
# did not get every profile it asked for.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOVIX_TESTS=OFF >/dev/null
cmake --build build/release --target PovixTL

# The simulator, the consumer, the demo and gentl-find (the README's install section) live with
# the tests: configure them, build only these.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOVIX_TESTS=ON -DPOVIX_BENCHMARKS=OFF >/dev/null
cmake --build build/demo --target povix-sim povix-consumer ostrek-demo gentl-find

# The version the producer itself reports, found and asked as a consumer does (gentl-find:
# "<path>: <TL ID> | <vendor> | <model> | <version>").
found="$(GENICAM_GENTL64_PATH="$(realpath build/release)" build/demo/tests/e2e/gentl-find)"
echo "Producer: $(realpath build/release/PovixTL.cti)"
echo "Version:  ${found##* | } (the producer's TL version; the Ostrek SDK inside has its own, printed by the SDK demo below)"

cti="$(realpath build/release/PovixTL.cti)"
sim="$(realpath build/demo/tests/sim/povix-sim)"
consumer="$(realpath build/demo/tests/tools/povix-consumer)"

# Everything started below is ended here, whatever way the script ends.
cleanup_steps=()
cleanup() {
    local i
    for ((i = ${#cleanup_steps[@]} - 1; i >= 0; i--)); do
        eval "${cleanup_steps[$i]}" || true
    done
}
trap cleanup EXIT

# Waits (up to 30 s) for povix-sim's "listening" line in $1 (the simulator's output) while $2
# runs; prints the port.
wait_listening() {
    local out="$1" pid="$2" port=""
    for _ in $(seq 300); do
        port="$(sed -n 's/^povix-sim listening on [0-9.]*:\([0-9][0-9]*\)$/\1/p' "$out")"
        if [ -n "$port" ] || ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "$port"
}

# Waits (up to 30 s) for povix-sim's KOVA line in $1 while $2 runs: the simulator answers
# discovery only from then on. False when it did not come.
wait_kova() {
    local out="$1" pid="$2"
    for _ in $(seq 300); do
        grep -q '^povix-sim answers KOVA' "$out" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# Waits (up to 30 s) until link $2 in namespace $1 is up with carrier (operstate UP). A veth
# end whose carrier came on is usable only after a deferred step of the kernel (later on a
# busy machine) and drops what is sent through it until then; the discovery sends once.
wait_link_up() {
    for _ in $(seq 300); do
        ip -n "$1" -o link show dev "$2" | grep -q ',LOWER_UP.* state UP ' && return 0
        sleep 0.1
    done
    echo "run-main: link $2 in namespace $1 did not come up:" >&2
    ip -n "$1" -o link show dev "$2" >&2
    return 1
}

# ---- 1. The GenTL path ----------------------------------------------------------
# Discovery broadcasts on every network of the host, so the consumer runs in a network
# namespace of its own, joined by a veth pair to the sensor's namespace: nothing leaves
# this machine. Without network namespaces (not root, no iproute2) the sensor is opened
# on loopback by its address instead (the probe "#ip#127.0.0.1").
frames="${POVIX_MAIN_FRAMES:-20}"
line_rate="${POVIX_MAIN_LINE_RATE:-1000}"
height="${POVIX_MAIN_HEIGHT:-100}"
sim_out="$(mktemp)"
cleanup_steps+=("rm -f '$sim_out'")
host_ns="povix-main-host-$$"
sensor_ns="povix-main-sensor-$$"
if [ "$(id -u)" -eq 0 ] && ip netns add "$host_ns" 2>/dev/null; then
    cleanup_steps+=("ip netns delete '$host_ns' 2>/dev/null")
    ip netns add "$sensor_ns"
    cleanup_steps+=("ip netns delete '$sensor_ns' 2>/dev/null")
    ip link add "pvxh$$" netns "$host_ns" type veth peer name "pvxs$$" netns "$sensor_ns"
    ip -n "$host_ns" addr add 10.77.0.1/24 dev "pvxh$$"
    ip -n "$host_ns" link set "pvxh$$" up
    ip -n "$host_ns" link set lo up
    ip -n "$sensor_ns" addr add 10.77.0.11/24 dev "pvxs$$"
    ip -n "$sensor_ns" link set "pvxs$$" up
    wait_link_up "$host_ns" "pvxh$$"
    wait_link_up "$sensor_ns" "pvxs$$"
    ip netns exec "$sensor_ns" "$sim" --address 10.77.0.11 --port 32001 --kova >"$sim_out" 2>&1 &
    sim_pid=$!
    cleanup_steps+=("kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null")
    if [ -z "$(wait_listening "$sim_out" "$sim_pid")" ] || ! wait_kova "$sim_out" "$sim_pid"; then
        echo "run-main: the simulated sensor did not start in its network namespace:" >&2
        sed 's/^/  /' "$sim_out" >&2
        exit 1
    fi
    echo "Simulated sensor at 10.77.0.11 (port 32001, KOVA discovery), host at 10.77.0.1, each in a network namespace"
    ip netns exec "$host_ns" "$consumer" "$cti" --frames "$frames" --line-rate "$line_rate" --height "$height"
else
    echo "run-main: no network namespaces here (run as root for discovery); the sensor is opened on loopback by its address"
    "$sim" --address 127.0.0.1 --port 32001 >"$sim_out" 2>&1 &
    sim_pid=$!
    cleanup_steps+=("kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null")
    if [ -z "$(wait_listening "$sim_out" "$sim_pid")" ]; then
        echo "run-main: the simulated sensor did not start on 127.0.0.1 port 32001 (is it in use?):" >&2
        sed 's/^/  /' "$sim_out" >&2
        exit 1
    fi
    "$consumer" "$cti" --device "#ip#127.0.0.1" --frames "$frames" --line-rate "$line_rate" --height "$height"
fi
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true

# ---- 2. The SDK demo ---------------------------------------------------------------
# POVIX_DEMO_PORT=0 lets the simulator take any free port; the demo is given
# the port the simulator reports.
port="${POVIX_DEMO_PORT:-32001}"
demo_out="$(mktemp)"
cleanup_steps+=("rm -f '$demo_out'")
"$sim" --address 127.0.0.1 --port "$port" >"$demo_out" 2>&1 &
demo_pid=$!
cleanup_steps+=("kill $demo_pid 2>/dev/null; wait $demo_pid 2>/dev/null")
listening="$(wait_listening "$demo_out" "$demo_pid")"
if [ -z "$listening" ]; then
    echo "run-main: the simulated sensor did not start on 127.0.0.1 port $port:" >&2
    sed 's/^/  /' "$demo_out" >&2
    echo "run-main: is the port in use? Set POVIX_DEMO_PORT to a free port, or POVIX_DEMO_PORT=0 for any free one." >&2
    exit 1
fi
echo "Simulated sensor on 127.0.0.1 port $listening"

# The demo waits for the sensor itself (the SDK keeps connecting until it answers).
build/demo/tests/tools/ostrek-demo 127.0.0.1 "$listening" "${POVIX_DEMO_PROFILES:-500}" "${POVIX_DEMO_LINE_TIME_US:-500}"
