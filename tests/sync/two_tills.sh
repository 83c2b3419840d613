#!/usr/bin/env bash
# Two tills sharing one template folder through two real Syncthing instances on this
# machine (loopback only, their own homes and ports, no discovery, relays, NAT or usage
# reporting): an employee enrolled at till A is identified at till B; deleted at B, A no
# longer identifies them and no longer keeps their templates in its cache; the same finger
# enrolled at both tills at once leaves a conflict copy, both tills identify the same
# employee, and a deletion leaves no file of that employee at either.
#
#   two_tills.sh BIN_DIR     (BIN_DIR holds tavolund, fpfeed and fpsynth)
#
# Exit status 77 (skipped) only when syncthing is not installed. Every wait is bounded;
# Syncthing and the programs it started are stopped on every way out.
set -euo pipefail
bin=$1
if ! command -v syncthing >/dev/null; then
    echo "SKIPPED: syncthing is not installed (scripts/deps installs Debian's syncthing)"
    exit 77
fi

work=$(mktemp -d /tmp/tavolund-sync-XXXXXX)
source "$(dirname "$0")/syncthing_pair.sh"
# The whole test within four minutes, whatever hangs.
(
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep 240 &
    sleeper=$!
    wait "$sleeper" && kill -TERM $$
) >/dev/null 2>&1 &
watchdog=$!
trap 'echo "FAILED: not done within 240 s" >&2; exit 1' TERM
cleanup() {
    kill "$watchdog" 2>/dev/null || true
    st_stop_all
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen

folder() { echo "$work/$1/drive_c/POS/FINGER"; }

fail() {
    echo "FAILED: $*" >&2
    for till in A B; do
        echo "--- $till: folder" >&2
        ls -la "$(folder "$till")" >&2 || true
        echo "--- $till: syncthing log (last lines)" >&2
        tail -n 30 "$(st_log "$till")" >&2 || true
    done
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

for till in A B; do
    mkdir -p "$(folder "$till")" "$work/$till/cache"
    chmod 700 "$work/$till" "$work/$till/drive_c" "$work/$till/drive_c/POS" "$(folder "$till")"
done
st_setup "$work" "$(folder A)" "$(folder B)" || fail "syncthing generate gave no device id"
connected() {
    local status=0
    st_connected "$1" || status=$?
    [ "$status" -ne 2 ] || fail "syncthing at till $1 stopped"
    return "$status"
}

# Runs tavolund at a till with the given options while fpfeed puts the images on that
# till's virtual reader; a dialog still waiting afterwards is cancelled with SIGTERM, as a
# POS cancels a command. Sets $result to what the program printed.
run() {
    local till=$1 until_file=$2
    shift 2
    local -a opts=() images=()
    while [ "$1" != "--" ]; do opts+=("$1"); shift; done
    shift
    images=("$@")
    local socket="$work/$till/reader.sock"
    TAVOLUND_DRIVE_C="$work/$till/drive_c" XDG_CACHE_HOME="$work/$till/cache" \
        FP_VIRTUAL_IMAGE="$socket" "$bin/tavolund" "${opts[@]}" >"$work/$till/out" 2>"$work/$till/err" &
    local pid=$! feeder=""
    if [ ${#images[@]} -gt 0 ]; then
        FP_VIRTUAL_IMAGE="$socket" "$bin/fpfeed" --socket "$socket" --delay 1000 "${images[@]}" \
            >/dev/null 2>&1 &
        feeder=$!
    fi
    for _ in $(seq 1 400); do
        kill -0 "$pid" 2>/dev/null || break
        if [ -n "$until_file" ] && [ -e "$until_file" ]; then sleep 0.5; break; fi
        if [ -z "$until_file" ] && [ -n "$feeder" ] && ! kill -0 "$feeder" 2>/dev/null; then
            sleep 3; break
        fi
        sleep 0.1
    done
    if [ -n "$feeder" ]; then kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; fi
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    result=$(cat "$work/$till/out")
    echo "till $till: tavolund ${opts[*]} -> $result"
}

image() { echo "$work/fingers/$1_$2.png"; }

# Whether a till's cache file holds the template of a template file (its bytes after the
# 8-byte header), compared as hexadecimal text.
hex() { od -An -tx1 -v | tr -d ' \n'; }
cache_holds() {
    local cache="$work/$1/cache/tavolund/fpmatch-templates"
    [ -f "$cache" ] && hex <"$cache" | grep -q "$(tail -c +9 "$2" | hex)"
}

no_file_of() { ! ls "$(folder "$1")" | grep -q "^KT$2-"; }

"$bin/fpsynth" --fingers 2 --impressions 9 --seed 4343 --ppi 500 --size 400x400 \
    "$work/fingers" >/dev/null

st_start A
st_start B
wait_for 60 connected A || fail "the two Syncthing instances did not connect"
wait_for 60 connected B || fail "the two Syncthing instances did not connect"

echo "== enrolled at till A, identified at till B"
run A "$(folder A)/KT1234-02.fpt" -E 1234 -- $(for i in 1 2 3 4 5 6; do image 1 "$i"; done)
[ -f "$(folder A)/KT1234-02.fpt" ] || fail "enrollment at till A wrote no template"
wait_for 60 cmp -s "$(folder A)/KT1234-02.fpt" "$(folder B)/KT1234-02.fpt" ||
    fail "the template did not reach till B"
[ "$(stat -c %a "$(folder B)/KT1234-02.fpt")" = 600 ] || fail "till B's copy is not private"
run B "" -I -- "$(image 1 8)" "$(image 1 8)"
[ "$result" = 1234 ] || fail "till B identified \"$result\", not 1234"
run A "" -I -- "$(image 1 8)" "$(image 1 8)"
[ "$result" = 1234 ] || fail "till A identified \"$result\", not 1234"
cp "$(folder A)/KT1234-02.fpt" "$work/deleted-template"
cache_holds A "$work/deleted-template" || fail "till A's cache does not hold the template it compared"

echo "== deleted at till B: till A no longer identifies, nor keeps the templates"
run B "" -K 1234 --
[ "$result" = 0 ] || fail "-K printed \"$result\""
cache_holds B "$work/deleted-template" && fail "till B's cache still holds the deleted template"
wait_for 60 no_file_of A 1234 || fail "the deletion did not reach till A"
run A "" -I -- "$(image 1 9)" "$(image 1 9)"
[ "$result" = 0 ] || fail "till A still identified \"$result\" after the deletion"
cache_holds A "$work/deleted-template" && fail "till A's cache still holds the deleted template"

echo "== the same finger enrolled at both tills at once (till B cut off meanwhile)"
st_stop B
run A "$(folder A)/KT5678-02.fpt" -E 5678 -- $(for i in 1 2 3 4 5 6; do image 2 "$i"; done) &
enroll_a=$!
run B "$(folder B)/KT5678-02.fpt" -E 5678 -- $(for i in 3 4 5 6 7 8; do image 2 "$i"; done)
wait "$enroll_a"
for till in A B; do
    [ -f "$(folder "$till")/KT5678-02.fpt" ] || fail "enrollment at till $till wrote no template"
done
cmp -s "$(folder A)/KT5678-02.fpt" "$(folder B)/KT5678-02.fpt" &&
    fail "both tills enrolled the very same bytes: no conflict to test"
st_start B
conflict_copy_at() { ls "$(folder "$1")" | grep -q '^KT5678-02\.sync-conflict-.*\.fpt$'; }
wait_for 90 conflict_copy_at A || fail "no conflict copy at till A"
wait_for 90 conflict_copy_at B || fail "no conflict copy at till B"
wait_for 60 cmp -s "$(folder A)/KT5678-02.fpt" "$(folder B)/KT5678-02.fpt" ||
    fail "the tills do not agree on KT5678-02.fpt"
ls "$(folder A)"
for till in A B; do
    run "$till" "" -I -- "$(image 2 9)" "$(image 2 9)"
    [ "$result" = 5678 ] || fail "till $till identified \"$result\", not 5678"
    grep -q "skipped" "$work/$till/err" && fail "till $till skipped a file: $(cat "$work/$till/err")"
done
run A "" -K 5678 --
no_file_of A 5678 || fail "-K at till A left a file of 5678: $(ls "$(folder A)")"
wait_for 60 no_file_of B 5678 || fail "the deletion left a file of 5678 at till B: $(ls "$(folder B)")"
sleep 3 # nothing comes back
for till in A B; do
    no_file_of "$till" 5678 || fail "a file of 5678 came back at till $till"
done
echo "two tills: all checks passed"
