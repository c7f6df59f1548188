#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each in turn.
#
#   scripts/fuzz.sh [seconds per target, default 600] [target ...]
#
# The seeds under tests/fuzz/corpus/<target>/ are only read; what the fuzzer
# learns goes to build-fuzz/corpus/<target>/, so a later run picks up where
# this one ended. An input that breaks a target is kept in
# build-fuzz/achados/<target>/ and the script ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SEGUNDOS=${1:-600}
if [ $# -gt 0 ]; then shift; fi
if ! [[ $SEGUNDOS =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [seconds per target, default 600] [target ...]" >&2
    exit 2
fi
BUILD=$ROOT/build-fuzz
ALVOS=("$@")
if [ ${#ALVOS[@]} -eq 0 ]; then
    ALVOS=(fuzz_iputils fuzz_enderecos fuzz_configuracao fuzz_telegram fuzz_icmp fuzz_metricas)
fi

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh needs clang and libFuzzer: apt-get install -y --no-install-recommends clang libclang-rt-14-dev" >&2
    exit 2
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
cmake --build "$BUILD" --target "${ALVOS[@]}"

# The address book and settings targets write a file per input: memory, not disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

FALHAS=()
for ALVO in "${ALVOS[@]}"; do
    mkdir -p "$BUILD/corpus/$ALVO" "$BUILD/achados/$ALVO"
    echo "== $ALVO: $SEGUNDOS s"
    STATUS=0
    "$BUILD/tests/fuzz/$ALVO" -max_total_time="$SEGUNDOS" -print_final_stats=1 \
        -artifact_prefix="$BUILD/achados/$ALVO/" \
        "$BUILD/corpus/$ALVO" "$ROOT/tests/fuzz/corpus/$ALVO" >"$BUILD/$ALVO.log" 2>&1 || STATUS=$?
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|.*falhou:|artifact_prefix.*Test unit written)' \
        "$BUILD/$ALVO.log" || true
    if [ "$STATUS" -ne 0 ]; then
        FALHAS+=("$ALVO")
    fi
done

if [ ${#FALHAS[@]} -gt 0 ]; then
    echo "failed: ${FALHAS[*]} (inputs in $BUILD/achados/, logs in $BUILD/<target>.log)"
    exit 1
fi
echo "no findings"
