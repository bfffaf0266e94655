#!/usr/bin/env bash
# test.sh - install what the tests need, build everything with AddressSanitizer
# and UndefinedBehaviorSanitizer, run each fuzz target briefly on its seed
# corpus, then run the unit and integration tests.
#
# The Debian package is built and checked too (scripts/check-package.sh).
#
# Environment: QELTA_FUZZ_SECONDS (default 5) per fuzz target; QELTA_SKIP_FUZZ=1
# to leave the fuzz targets out of a quick local run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
jobs=$(nproc)

bash scripts/deps.sh test

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQELTA_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"

if [ "${QELTA_SKIP_FUZZ:-0}" != 1 ]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_FUZZ=ON \
        -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build/fuzz -j "$jobs"
  for f in build/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    seeds=tests/fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    echo "fuzz: $name"
    args=("$work")
    [ -d "$seeds" ] && args+=("$seeds")
    if ! "$f" -max_total_time="${QELTA_FUZZ_SECONDS:-5}" -print_final_stats=0 "${args[@]}" \
         >"$work.log" 2>&1; then
      tail -n 60 "$work.log"
      echo "fuzz: $name found a fault" >&2
      exit 1
    fi
    rm -rf "$work" "$work.log"
  done
fi

# The Debian package, from a Release build directory of its own.
bash scripts/check-package.sh

cd build/asan
ctest --output-on-failure -j "$jobs" --timeout 600
