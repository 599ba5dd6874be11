#!/usr/bin/env bash
# A job of many files runs with the memory of a job of a few: vorn-dados fetches a state's months of outpatient
# production from the local FTP server, one month split in five parts and then five years of such months (300 files),
# each file a copy of a real DBC, and prints each job's wall time and peak memory (/usr/bin/time -v), then a run
# again with nothing new.
#   bench/bench_many_files.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
build=${1:?build folder}
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

folder=$work/ftp/dissemin/publicos/SIASUS/200801_/Dados
mkdir -p "$folder"
for year in 19 20 21 22 23; do
    for month in 01 02 03 04 05 06 07 08 09 10 11 12; do
        for part in a b c d e; do
            cp "$root/tests/data/dbc/CHAGMG18.DBC" "$folder/PASP$year$month$part.dbc"
        done
    done
done
/usr/bin/python3 "$root/tests/support/ftp_server.py" --root "$work/ftp" >"$work/ftp.log" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/ftp.log" && break; sleep 0.1; done
export VORN_FTP_HOST=127.0.0.1
VORN_FTP_PORT=$(sed -n 's/.*listening on .*://p' "$work/ftp.log" | head -n 1)
export VORN_FTP_PORT

job() { # name folder periods...: one run into the folder, "seconds kib" in $work/name
    local name=$1 out=$2
    shift 2
    timed "$work/time" "$build/bin/vorn-dados" sia PA --uf SP "$@" -o "$work/$out" >"$work/$name"
}
job three out_three 2019-01
job many out_many 2019-2023
job again out_many 2019-2023
printf '%-36s %8s %12s\n' "" wall "peak memory"
for name in three many again; do
    case $name in
    three) what="5 files (one month in parts)" ;;
    many) what="300 files (five years' parts)" ;;
    again) what="300 files again, nothing new" ;;
    esac
    read -r seconds kib <"$work/$name"
    printf '%-36s %6.2f s %8d MiB\n' "$what" "$seconds" "$((kib / 1024))"
done
