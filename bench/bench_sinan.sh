#!/usr/bin/env bash
# vorn-sinan's whole job (transfers, conversions, ledger) against curl fetching the same files three at once
# (xargs -P3), both from the local FTP server held to a rate per data connection, taking turns; then the same
# job again into the same folder with nothing changed on the server.
#   bench/bench_sinan.sh BUILD_DIR [files] [KB/s per connection] [rounds]     (default 12, 1000, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
build=${1:?build folder}
files=${2:-12} rate=${3:-1000} rounds=${4:-3}

work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
tree=$work/ftp/dissemin/publicos/sinan/DADOS/FINAIS
mkdir -p "$tree"
letters=(AC AL AM AP BA CE DF ES GO MA MG MS MT PA PB PE PI PR RJ RN RO RR RS SC SE SP TO BR)
for ((i = 0; i < files; ++i)); do
    cp "$root/tests/data/dbc/ZIKABR21.dbc" "$tree/ZIKA${letters[i % ${#letters[@]}]}21.dbc"
done
printf '{"rate": %d}\n' $((rate * 1000)) >"$work/control.json"
/usr/bin/python3 "$root/tests/support/ftp_server.py" --root "$work/ftp" --control "$work/control.json" \
    >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1://p' "$work/server.log")
export VORN_FTP_HOST=127.0.0.1 VORN_FTP_PORT=$port

seconds() { # command...: wall time of the command, in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
curl_all() { # folder
    (cd "$tree" && ls) | sed "s|^|ftp://127.0.0.1:$port/dissemin/publicos/sinan/DADOS/FINAIS/|" |
        (cd "$1" && xargs -P3 -n1 curl -sS -O)
}

sinan=() curl=() again=()
for ((r = 0; r < rounds; ++r)); do
    mkdir -p "$work/s$r" "$work/c$r"
    sinan+=("$(seconds "$build/bin/vorn-sinan" Zika 2021 -o "$work/s$r")")
    curl+=("$(seconds curl_all "$work/c$r")")
    again+=("$(seconds "$build/bin/vorn-sinan" Zika 2021 -o "$work/s$r")")
done
s=$(printf '%s\n' "${sinan[@]}" | median) c=$(printf '%s\n' "${curl[@]}" | median)
a=$(printf '%s\n' "${again[@]}" | median)
printf 'files %d of %s bytes at %d KB/s per connection, %d rounds (medians)\n' "$files" \
    "$(stat -c %s "$root/tests/data/dbc/ZIKABR21.dbc")" "$rate" "$rounds"
printf 'vorn-sinan, whole job            %8.2f s\n' "$s"
printf 'curl, transfers alone (xargs -P3) %7.2f s\n' "$c"
printf 'ratio vorn-sinan / curl           %8.2f   (target 1.15)\n' "$(echo "$s / $c" | bc -l)"
printf 'second run, nothing changed      %8.2f s = %.1f %% of the first (target 2 %%)\n' "$a" \
    "$(echo "100 * $a / $s" | bc -l)"
