#!/usr/bin/env bash
# Systems over Q timed with velmora and with Singular's std and modStd (modstd.lib), one
# after the other in one run, so that the figures compare.
#
# Usage: bench/rational_vs_singular.sh [--threads N[,N...]] [--timeout S] [SYSTEM...]
#
# SYSTEM is a system file over Q (field line 0); by default bench/systems/{katsura8,
# katsura9,katsura10,cyclic7,eco10}_q.sys.  velmora runs as `velmora -t N -v 1 --stats` for
# each N (default 1); Singular runs once per system for std and once for modStd, both with
# option(redSB) and option(redTail), on one core.  Prints one row per run: the wall time, the
# peak resident memory, and for velmora the primes used and the time of the first and of a
# later prime.  The program is $VELMORA, else build/velmora, else build-bench/velmora.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
threads=1
timeout_s=600
while [ $# -gt 0 ]; do
    case $1 in
        --threads) threads=$2; shift 2 ;;
        --timeout) timeout_s=$2; shift 2 ;;
        *) break ;;
    esac
done
systems=("$@")
if [ ${#systems[@]} -eq 0 ]; then
    for s in katsura8 katsura9 katsura10 cyclic7 eco10; do systems+=("$here/systems/${s}_q.sys"); done
fi
velmora=${VELMORA:-}
for candidate in "$root/build/velmora" "$root/build-bench/velmora"; do
    [ -z "$velmora" ] && [ -x "$candidate" ] && velmora=$candidate
done
[ -n "$velmora" ] || { echo "rational_vs_singular.sh: no velmora program; build it first" >&2; exit 2; }
command -v Singular >/dev/null || echo "rational_vs_singular.sh: Singular not found; its rows are left out" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/rational_vs_singular.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The Singular input for a system file: ring, ideal, one call timed by wall clock.
singular_input() {  # FILE FUNCTION
    local vars gens
    vars=$(grep -v '^[[:space:]]*#' "$1" | grep -v '^[[:space:]]*$' | sed -n 1p | tr -d '[:space:]')
    gens=$(grep -v '^[[:space:]]*#' "$1" | grep -v '^[[:space:]]*$' | tail -n +3 | tr -d '\n')
    cat <<SING
LIB "modstd.lib";
ring r = 0, ($vars), dp;
option(redSB); option(redTail);
ideal i = $gens;
system("--ticks-per-sec", 1000);
int t0 = rtimer;
ideal g = $2(i);
int t1 = rtimer;
print("basis " + string(size(g)) + " wall " + string(t1 - t0) + " ms");
quit;
SING
}

printf '%-16s %-14s %8s %9s %7s %10s %10s\n' system program "wall s" "mem MB" primes "first s" "later s"
for sys in "${systems[@]}"; do
    name=$(basename "$sys" .sys)
    IFS=, read -ra counts <<<"$threads"
    for n in "${counts[@]}"; do
        log="$work/$name.$n.log"
        if timeout "$timeout_s" "$velmora" -t "$n" -v 1 --stats -o "$work/$name.out" "$sys" >/dev/null 2>"$log"; then
            wall=$(sed -n 's/^velmora: wall time \([0-9.]*\) s/\1/p' "$log")
            mem=$(sed -n 's/^velmora: peak memory \([0-9.]*\) MB/\1/p' "$log")
            primes=$(sed -n 's/^Rational reconstruction: \([0-9]*\) primes used.*/\1/p' "$log")
            first=$(sed -n 's/^Time of the first prime: \([0-9.e+-]*\) ms.*/\1/p' "$log")
            later=$(sed -n 's/.*of a later prime (mean): \([0-9.e+-]*\) ms/\1/p' "$log")
            printf '%-16s %-14s %8s %9s %7s %10.3f %10.3f\n' "$name" "velmora -t $n" "$wall" "$mem" "$primes" \
                "$(echo "$first / 1000" | bc -l)" "$(echo "$later / 1000" | bc -l)"
        else
            printf '%-16s %-14s %8s\n' "$name" "velmora -t $n" "timeout/failed"
        fi
    done
    command -v Singular >/dev/null || continue
    for f in std modStd; do
        singular_input "$sys" "$f" >"$work/$name.$f.sing"
        if out=$(/usr/bin/time -f 'maxrss %M' timeout "$timeout_s" Singular -q "$work/$name.$f.sing" 2>&1); then
            wall=$(echo "$out" | sed -n 's/.* wall \([0-9]*\) ms/\1/p')
            mem=$(echo "$out" | sed -n 's/^maxrss \([0-9]*\)/\1/p')
            printf '%-16s %-14s %8.3f %9.1f\n' "$name" "Singular $f" "$(echo "$wall / 1000" | bc -l)" \
                "$(echo "$mem / 1024" | bc -l)"
        else
            printf '%-16s %-14s %8s\n' "$name" "Singular $f" "timeout/failed"
        fi
    done
done
