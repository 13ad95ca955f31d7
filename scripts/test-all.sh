#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: an optimised build, a Debug
# build under AddressSanitizer + UndefinedBehaviorSanitizer, the thread-heavy tests under
# ThreadSanitizer, and each fuzz target for a bounded time, with the fuzz stage's own check
# that a sanitizer's report fails a run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# Each fuzz target runs POVIX_FUZZ_SECONDS; by default the targets share about two minutes
# of wall time over the cores (at least 20 s and at most 60 s each), to keep CI within half an
# hour on two cores.
fuzz_seconds=${POVIX_FUZZ_SECONDS:-}
logdir=build/logs
mkdir -p "$logdir"
passed=0
failed=0

run_ctest() {  # run_ctest <name> <build dir> [ctest args...]
    local name=$1 dir=$2
    shift 2
    local log=$logdir/ctest-$name.log
    local rc=0
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs" "$@" 2>&1 | tee "$log" || rc=$?
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [ -n "$line" ]; then
        local total fails
        total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
        fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
        passed=$((passed + total - fails))
        failed=$((failed + fails))
    elif grep -q 'No tests were found' "$log"; then
        echo "($name: no tests)"
    else
        failed=$((failed + 1))
    fi
    return $rc
}

status=0
stage_start=$SECONDS
stage_done() {  # prints how long the stage took, so the CI log shows where the time goes
    echo "--- $1 took $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
}

echo "=== optimised build ==="
# Tests on by name: run-main.sh builds the producer alone in the same folder.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOVIX_TESTS=ON -DPOVIX_BENCHMARKS=ON
cmake --build build/release -j"$jobs"
run_ctest release build/release || status=1
stage_done "optimised build and tests"

echo "=== Debug build with AddressSanitizer + UndefinedBehaviorSanitizer ==="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOVIX_SANITIZE=ON -DPOVIX_BENCHMARKS=OFF
cmake --build build/asan -j"$jobs"
# intercept_tls_get_addr=0: the GCC 12 sanitizer runtime takes a dynamically allocated TLS
# block (the .cti's thread-local variables, loaded with dlopen) that happens to start 16 bytes
# into a page for an old glibc layout and reads the two words before it as the block's bounds;
# the leak check at exit then scans that garbage range and dies ("Tracer caught signal 11")
# after the test passed. Without the interception those blocks are still found through the
# thread's TLS vector, which is heap memory reachable from the thread itself.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest asan build/asan || status=1
stage_done "sanitizer build and tests"

echo "=== thread-heavy tests under ThreadSanitizer ==="
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOVIX_TSAN=ON -DPOVIX_BENCHMARKS=OFF
cmake --build build/tsan -j"$jobs" --target threads_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest tsan build/tsan -L threads || status=1
stage_done "ThreadSanitizer build and tests"

echo "=== fuzz targets ==="
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOVIX_FUZZ=ON -DPOVIX_TESTS=OFF -DPOVIX_BENCHMARKS=OFF
cmake --build build/fuzz -j"$jobs" --target fuzzers fuzz_checks
if [ -z "$fuzz_seconds" ]; then
    targets=$(find build/fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable | wc -l)
    fuzz_seconds=$((120 * jobs / (targets > 0 ? targets : 1)))
    fuzz_seconds=$((fuzz_seconds < 20 ? 20 : fuzz_seconds > 60 ? 60 : fuzz_seconds))
fi
echo "fuzz targets run ${fuzz_seconds} s each"
run_fuzzer() {  # run_fuzzer <binary> <folder>: exit status 0 when it ran its time without a finding
    local bin=$1 dir=$2 name=${1##*/}
    name=${name#fuzz_}
    local work=build/fuzz/corpus-$name log=$logdir/fuzz-$name.log
    mkdir -p "$work"
    # A target's own flags (<folder>/flags.txt) come last: libFuzzer takes a flag's last
    # value, so a target can set a tighter time limit per input than the 10 s of all others.
    local flags=() seeds=()
    if [ -f "$dir/flags.txt" ]; then
        read -r -a flags <<<"$(tr '\n' ' ' <"$dir/flags.txt")"
    fi
    if [ -d "$dir/corpus" ]; then
        seeds=("$dir/corpus")
    fi
    # A sanitizer's report ends the run, its stack in the log: UndefinedBehaviorSanitizer would
    # go on after its report (the build makes it stop too), and the run would pass.
    local rc=0
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$bin" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$logdir/fuzz-$name-" ${flags[@]+"${flags[@]}"} \
        "$work" ${seeds[@]+"${seeds[@]}"} >"$log" 2>&1 || rc=$?
    # A report fails the run wherever it stands, also in a run that exited 0.
    if [ "$rc" = 0 ] && grep -qE "$sanitizer_report" "$log"; then
        rc=1
    fi
    echo "$rc" >"$logdir/fuzz-$name.rc"
}
sanitizer_report='runtime error:|ERROR: [A-Za-z]+Sanitizer'
# The fuzzers run side by side, one per core, and beside them the stage's own checks
# (fuzz/checks): each reports on purpose, and its run must fail.
fuzzers=(build/fuzz/fuzz/fuzz_*)
checks=(build/fuzz/fuzz/check_*)
names=()
check_names=()
for bin in "${fuzzers[@]}" "${checks[@]}"; do
    [ -x "$bin" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    case ${bin##*/} in
    fuzz_*)
        run_fuzzer "$bin" "fuzz/${bin##*/fuzz_}" &
        names+=("${bin##*/fuzz_}")
        ;;
    check_*)
        run_fuzzer "$bin" "fuzz/checks/${bin##*/check_}" &
        check_names+=("${bin##*/}")
        ;;
    esac
done
wait
for name in "${names[@]}"; do
    if [ "$(cat "$logdir/fuzz-$name.rc" 2>/dev/null)" = 0 ]; then
        passed=$((passed + 1))
        echo "--- fuzz $name: $(grep -E 'stat::number_of_executed_units' "$logdir/fuzz-$name.log" | tail -n 1)"
    else
        failed=$((failed + 1))
        status=1
        echo "--- fuzz $name FAILED"
        tail -n 60 "$logdir/fuzz-$name.log"
    fi
done
# A check whose run passed, or failed without its report in the log, means a report in a
# target above could have passed, or failed unseen.
for name in ${check_names[@]+"${check_names[@]}"}; do
    if [ "$(cat "$logdir/fuzz-$name.rc" 2>/dev/null)" != 0 ] && grep -qE "$sanitizer_report" "$logdir/fuzz-$name.log"; then
        passed=$((passed + 1))
        echo "--- fuzz stage check $name: its report failed its run, as a target's would:"
        grep -m 2 -E "$sanitizer_report" "$logdir/fuzz-$name.log"
    else
        failed=$((failed + 1))
        status=1
        echo "--- fuzz stage check $name FAILED: its run exited $(cat "$logdir/fuzz-$name.rc" 2>/dev/null)," \
            "a sanitizer's report must fail the run and show in its log"
        tail -n 60 "$logdir/fuzz-$name.log"
    fi
done
stage_done "fuzz build and runs"

echo
# The failing tests once more at the very end, where a shortened log still shows them.
for log in "$logdir"/ctest-*.log; do
    [ -f "$log" ] || continue
    if grep -q 'The following tests FAILED' "$log"; then
        echo "failed in ${log##*/ctest-}:"
        sed -n '/The following tests FAILED/,/^Errors while running/p' "$log" | grep -E '^\s+[0-9]+ - ' || true
        grep -E -A6 ': Failure$|ERROR: (Address|Undefined|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:' \
            "$log" | head -n 80 || true
    fi
done
for name in ${names[@]+"${names[@]}"}; do
    if [ "$(cat "$logdir/fuzz-$name.rc" 2>/dev/null)" != 0 ]; then
        echo "failed fuzz target $name:"
        grep -E -A6 "$sanitizer_report|ERROR: libFuzzer" "$logdir/fuzz-$name.log" | head -n 40 || true
    fi
done
echo "all: $passed passed, $failed failed"
exit $status
