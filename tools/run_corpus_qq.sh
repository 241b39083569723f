#!/usr/bin/env bash
# Runs a corpus of systems over Q (field line 0) through the velmora command.
#
# Usage: run_corpus_qq.sh VELMORA CORPUS_DIR [THREADS] [-- EXTRA VELMORA OPTIONS]
#
# Every CORPUS_DIR/NAME.sys is computed with THREADS threads (default 1) and a timeout of
# CASE_TIMEOUT seconds (default 60), and its basis compared with CORPUS_DIR/NAME.gb by
# COMPARE (default: ../corpus/tools/compare.py beside CORPUS_DIR).  Prints one line per
# failing case and, last, "N passed, M failed"; exit status 0 iff M = 0.
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: run_corpus_qq.sh VELMORA CORPUS_DIR [THREADS] [-- OPTIONS...]" >&2
    exit 2
fi
velmora=$1
corpus=$2
shift 2
threads=1
if [ $# -gt 0 ] && [ "$1" != "--" ]; then threads=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
extra=("$@")
timeout_s=${CASE_TIMEOUT:-60}
compare=${COMPARE:-$corpus/../corpus/tools/compare.py}
[ -x "$velmora" ] || { echo "run_corpus_qq.sh: '$velmora' is not a program" >&2; exit 2; }
[ -f "$compare" ] || { echo "run_corpus_qq.sh: compare.py not found at '$compare'" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/run_corpus_qq.XXXXXX")
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
passed=0
failed=0
for sys in "$corpus"/*.sys; do
    name=$(basename "$sys" .sys)
    expected="$corpus/$name.gb"
    out="$work/$name.out"
    timeout -k 5 "$timeout_s" "$velmora" -t "$threads" "${extra[@]}" -o "$out" "$sys" 2>"$work/$name.err"
    rc=$?
    reason=""
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        reason="timeout after ${timeout_s} s"
    elif [ $rc -ne 0 ]; then
        reason="exit status $rc: $(tail -n 1 "$work/$name.err" | cut -c1-200)"
    else
        # The output is a system file: its polynomials start on the third content line.
        grep -v '^[[:space:]]*#' "$out" | grep -v '^[[:space:]]*$' | tail -n +3 | sed 's/,$//' >"$work/$name.basis"
        if ! python3 "$compare" "$sys" "$expected" "$work/$name.basis" >"$work/$name.diff" 2>&1; then
            reason=$(head -n 4 "$work/$name.diff" | tr '\n' ' ' | cut -c1-300)
        fi
    fi
    if [ -z "$reason" ]; then
        passed=$((passed + 1))
    else
        echo "FAIL $name: $reason"
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
