#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer and runs it;
# any leak, overflow or undefined behaviour fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build-asan"
cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANTERNS_SANITIZE=ON -DLANTERNS_BENCH=OFF >/dev/null
cmake --build "$out" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Whole stored songs are far too slow to render under the sanitizers, and a sanitized build is
# not one to install or package.
ctest --test-dir "$out" --output-on-failure -j"$(nproc)" -LE "song|install"
