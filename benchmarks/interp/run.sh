#!/usr/bin/env bash
# Runs the interpreter benchmarks: each program in Quarn (`quarn run
# --unchecked`), CPython and Lua 5.4, checks that the three print the same
# output, and prints the seconds, the ratios quarn/CPython and quarn/Lua, and
# their geometric means. Each time is the wall time of the whole process less
# that engine's start-up (the fastest of three runs of an empty program), so
# the figures compare the work, not how long an interpreter takes to load.
# Peak memory is each process's maximum resident set in megabytes, start-up
# included (measured with /usr/bin/time when it is installed), with the ratio
# quarn/CPython.
# A Quarn program the interpreter cannot run yet is
# reported with the start of its stop diagnostic and left out of the means.
#
# usage: benchmarks/interp/run.sh [path/to/quarn] [--repeat N] [--before path/to/quarn]
#   path/to/quarn  the built driver (default build/src/quarn_cli/quarn)
#   --repeat N     run each program N times and keep the fastest (default 1)
#   --before Q     also time the driver Q (an earlier build) on each program,
#                  right before the first, and print its seconds and peak
#
# Installs python3, lua5.4 and lua-cjson with apt-get when they are missing.
# Exits 1 only when two languages print different outputs.
set -u

here=$(cd "$(dirname "$0")" && pwd)
quarn=build/src/quarn_cli/quarn
repeat=1
before=""
while [ $# -gt 0 ]; do
    case "$1" in
        --repeat) repeat=${2:?--repeat needs a count}; shift 2 ;;
        --before) before=${2:?--before needs a driver}; shift 2 ;;
        -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) quarn=$1; shift ;;
    esac
done
case "$repeat" in ''|*[!0-9]*|0) echo "run.sh: --repeat takes a positive count" >&2; exit 2 ;; esac

programs=(fib loops strings arrays maps sets sort closures records json_trip printing
          sim enums words prefix helpers pipeline setlits tree text nbody normalize flags json_values tally pipes
          orders stack graph report returns)

# --- tools -------------------------------------------------------------------
missing=()
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v lua5.4 >/dev/null 2>&1 || missing+=(lua5.4)
if ! command -v lua5.4 >/dev/null 2>&1 || ! lua5.4 -e 'require("cjson")' >/dev/null 2>&1; then
    missing+=(lua-cjson)
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]} with apt-get" >&2
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    if ! $sudo apt-get install -y "${missing[@]}" >/dev/null 2>&1; then
        $sudo apt-get update >/dev/null 2>&1
        if ! $sudo apt-get install -y "${missing[@]}" >/dev/null; then
            echo "run.sh: could not install ${missing[*]}" >&2
            exit 2
        fi
    fi
fi

# A version manager's `python3` may be a wrapper script that costs more than
# the interpreter itself: time the interpreter it resolves to.
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null)
[ -x "$python" ] || python=$(command -v python3)

have_quarn=1
case "$quarn" in /*) ;; *) quarn="$PWD/$quarn" ;; esac
if [ ! -x "$quarn" ]; then
    echo "run.sh: no quarn driver at $quarn; timing CPython and Lua only" >&2
    have_quarn=0
fi
if [ -n "$before" ]; then
    case "$before" in /*) ;; *) before="$PWD/$before" ;; esac
    [ -x "$before" ] || { echo "run.sh: no quarn driver at $before" >&2; exit 2; }
fi

timer=""
[ -x /usr/bin/time ] && timer=/usr/bin/time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# startup LANG COMMAND...: the fastest of three runs of COMMAND (an empty
# program), in seconds.
startup() {
    local lang=$1 best="" i start end t
    shift
    for ((i = 0; i < 3; i++)); do
        start=$(now)
        "$@" >/dev/null 2>&1
        end=$(now)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    printf '%s' "$best"
}

# run_one NAME LANG COMMAND...: runs the command `repeat` times, keeps the first
# run's stdout in $work/NAME.LANG.out and its stderr in $work/NAME.LANG.err,
# sets `status` to the first run's exit status, `seconds` to the fastest,
# less the start-up of LANG (at least one millisecond), and `peak` to the
# largest resident set of any run in megabytes ("-" when it is not measured).
run_one() {
    local name=$1 lang=$2
    shift 2
    local best="" i start end t kb
    status=0
    peak="-"
    for ((i = 0; i < repeat; i++)); do
        start=$(now)
        if [ -n "$timer" ]; then
            "$timer" -q -f '%M' -o "$work/$name.$lang.mem" "$@" >"$work/$name.$lang.run" 2>"$work/$name.$lang.errrun"
        else
            "$@" >"$work/$name.$lang.run" 2>"$work/$name.$lang.errrun"
        fi
        local rc=$?
        end=$(now)
        if [ -n "$timer" ]; then
            kb=$(tail -n 1 "$work/$name.$lang.mem" 2>/dev/null)
            case "$kb" in
                ''|*[!0-9]*) ;;
                *) peak=$(awk -v k="$kb" -v p="$peak" 'BEGIN { m = k / 1024; if (p != "-" && p + 0 > m) m = p; printf "%.1f", m }') ;;
            esac
        fi
        if [ "$i" -eq 0 ]; then
            status=$rc
            mv "$work/$name.$lang.run" "$work/$name.$lang.out"
            mv "$work/$name.$lang.errrun" "$work/$name.$lang.err"
        fi
        [ "$status" -ne 0 ] && break
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    if [ -n "$best" ]; then
        seconds=$(awk -v t="$best" -v s="${base[$lang]}" 'BEGIN { d = t - s; printf "%.3f", d < 0.001 ? 0.001 : d }')
    else
        seconds="-"
    fi
}

# abbrev TEXT: the first line of TEXT, at most 80 characters.
abbrev() {
    local line
    line=$(printf '%s\n' "$1" | head -n 1)
    if [ ${#line} -gt 80 ]; then line="${line:0:77}..."; fi
    printf '%s' "$line"
}

declare -A base
: >"$work/empty.py"
: >"$work/empty.lua"
: >"$work/empty.qrn"
base[py]=$(startup py "$python" "$work/empty.py")
base[lua]=$(startup lua lua5.4 "$work/empty.lua")
base[qrn]=-
if [ $have_quarn -eq 1 ]; then base[qrn]=$(startup qrn "$quarn" run --unchecked "$work/empty.qrn"); fi
base[old]=-
if [ -n "$before" ]; then base[old]=$(startup old "$before" run --unchecked "$work/empty.qrn"); fi

echo "quarn:   $([ $have_quarn -eq 1 ] && echo "$quarn" || echo "(not built)")"
[ -n "$before" ] && echo "before:  $before"
echo "CPython: $("$python" --version 2>&1) ($python)"
echo "Lua:     $(lua5.4 -v 2>&1 | head -n 1)"
qbase=${base[qrn]}
[ "$qbase" = "-" ] || qbase="${qbase}s"
obase=${base[old]}
[ "$obase" = "-" ] || obase="${obase}s"
echo "start-up subtracted: quarn $qbase, before $obase, CPython ${base[py]}s, Lua ${base[lua]}s"
echo
row() { printf '%-10s %8s %8s %8s %8s %9s %9s %8s %8s %8s %8s %7s  %s\n' "$@"; }
row program before quarn CPython Lua quarn/py quarn/lua bef_MB qrn_MB py_MB lua_MB mem/py note

failed=0
runnable=0
log_py=0
log_lua=0
log_old_py=0
log_old_lua=0
old_n=0
for name in "${programs[@]}"; do
    note=""
    differ=""
    run_one "$name" py "$python" "$here/$name.py"; py_s=$seconds; py_rc=$status; py_m=$peak
    run_one "$name" lua lua5.4 "$here/$name.lua"; lua_s=$seconds; lua_rc=$status; lua_m=$peak
    if [ "$py_rc" -ne 0 ] || [ "$lua_rc" -ne 0 ]; then
        note="reference failed (py $py_rc, lua $lua_rc)"
        failed=1
    elif ! cmp -s "$work/$name.py.out" "$work/$name.lua.out"; then
        note="MISMATCH: CPython and Lua print different outputs"
        differ="py lua"
        failed=1
    fi

    o_s="-"; o_m="-"
    if [ -n "$before" ]; then
        run_one "$name" old "$before" run --unchecked "$here/$name.qrn"
        if [ "$status" -eq 0 ] && cmp -s "$work/$name.old.out" "$work/$name.py.out"; then
            o_s=$seconds
            o_m=$peak
        fi
    fi
    q_s="-"; r_py="-"; r_lua="-"; q_m="-"; r_mem="-"
    if [ $have_quarn -eq 1 ]; then
        run_one "$name" qrn "$quarn" run --unchecked "$here/$name.qrn"
        if [ "$status" -ne 0 ]; then
            [ -z "$note" ] && note="not runnable yet: $(abbrev "$(cat "$work/$name.qrn.err")")"
        elif ! cmp -s "$work/$name.qrn.out" "$work/$name.py.out"; then
            note="MISMATCH: quarn and CPython print different outputs"
            differ="py qrn"
            failed=1
        else
            q_s=$seconds
            q_m=$peak
            if [ "$q_m" != "-" ] && [ "$py_m" != "-" ]; then
                r_mem=$(awk -v q="$q_m" -v p="$py_m" 'BEGIN { printf "%.2f", q / (p > 0 ? p : 0.1) }')
            fi
            r_py=$(awk -v q="$q_s" -v p="$py_s" 'BEGIN { printf "%.2f", q / (p > 0 ? p : 0.001) }')
            r_lua=$(awk -v q="$q_s" -v l="$lua_s" 'BEGIN { printf "%.2f", q / (l > 0 ? l : 0.001) }')
            runnable=$((runnable + 1))
            log_py=$(awk -v s="$log_py" -v r="$r_py" 'BEGIN { printf "%.6f", s + log(r > 0 ? r : 0.01) }')
            log_lua=$(awk -v s="$log_lua" -v r="$r_lua" 'BEGIN { printf "%.6f", s + log(r > 0 ? r : 0.01) }')
            if [ "$o_s" != "-" ]; then
                old_n=$((old_n + 1))
                log_old_py=$(awk -v s="$log_old_py" -v o="$o_s" -v p="$py_s" 'BEGIN { r = o / (p > 0 ? p : 0.001); printf "%.6f", s + log(r > 0 ? r : 0.01) }')
                log_old_lua=$(awk -v s="$log_old_lua" -v o="$o_s" -v l="$lua_s" 'BEGIN { r = o / (l > 0 ? l : 0.001); printf "%.6f", s + log(r > 0 ? r : 0.01) }')
            fi
        fi
    fi
    row "$name" "$o_s" "$q_s" "$py_s" "$lua_s" "$r_py" "$r_lua" "$o_m" "$q_m" "$py_m" "$lua_m" "$r_mem" "$note"
    if [ -n "$differ" ]; then
        set -- $differ
        diff "$work/$name.$1.out" "$work/$name.$2.out" | head -n 6 | sed 's/^/    /'
    fi
done

echo
if [ $runnable -gt 0 ]; then
    awk -v n="$runnable" -v a="$log_py" -v b="$log_lua" 'BEGIN {
        printf "geometric mean over %d runnable programs: quarn/CPython %.2f, quarn/Lua %.2f\n", n, exp(a / n), exp(b / n)
    }'
    if [ "$old_n" -gt 0 ]; then
        awk -v n="$old_n" -v a="$log_old_py" -v b="$log_old_lua" 'BEGIN {
            printf "the driver before, over the %d of them it runs: before/CPython %.2f, before/Lua %.2f\n", n, exp(a / n), exp(b / n)
        }'
    fi
else
    echo "geometric mean: no Quarn program runs yet"
fi
exit $failed
