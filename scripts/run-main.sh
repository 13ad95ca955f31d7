#!/usr/bin/env bash
# Installs what is missing, builds the producer and shows what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOVIX_TESTS=OFF >/dev/null
cmake --build build/release --target PovixTL
echo "Producer: $(realpath build/release/PovixTL.cti)"
echo "Version:  $(cat build/release/version.txt)"
