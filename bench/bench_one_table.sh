#!/usr/bin/env bash
# vorn-dbc2csv --uma-tabela (every file into one table) against the same files converted one by one, taking turns,
# in CSV and in Parquet: wall time and peak memory (/usr/bin/time -v), for 2, 8 and 16 files, so that a memory that
# grows with the number of files shows.
#   bench/bench_one_table.sh BUILD_DIR [records] [rounds] [counts] [kind]    (default 0, 3, "2 8 16", years)
# The files are named as the years of one register, ANO01.dbc and on. Without `records`, they are copies of the
# repository's DBC files, their layouts differing from one to the next (ZIKABR21, STPI2206, CHAGMG18, DIFTBR20 in
# turn). With `records`, they are bench_blast_dbf's synthetic tables of that many records (made once, kept in the
# system's temporary folder): of kind `years`, each year's own, which differ by one column as a register's years do;
# of kind `mixed`, every other file is the synthetic table and the rest the repository's files, whose columns the
# synthetic one shares none of, so that most cells of the table are empty. Medians of `rounds` runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
build=${1:?build folder}
records=${2:-0} rounds=${3:-3} counts=${4:-2 8 16} kind=${5:-years}
command=$build/bin/vorn-dbc2csv

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=(ZIKABR21.dbc STPI2206.dbc CHAGMG18.DBC DIFTBR20.dbc)
made=${TMPDIR:-/tmp}/vorn_bench_$records
synthetic() { # year: the synthetic table of that year (0: the plain one), made once
    local name=synthetic
    [ "$1" -gt 0 ] && name=synthetic_$1
    [ -f "$made/$name.dbc" ] || { mkdir -p "$made" && "$build/bin/bench_blast_dbf" --make "$made" "$records" "$1" >/dev/null; }
    echo "$made/$name.dbc"
}

years() { # count folder: that many files, ANO01.dbc ..., into the folder
    mkdir -p "$2"
    for ((i = 0; i < $1; ++i)); do
        local from=$root/tests/data/dbc/${fixtures[i % ${#fixtures[@]}]}
        if [ "$records" -gt 0 ] && [ "$kind" = years ]; then
            from=$(synthetic $((i + 1)))
        elif [ "$records" -gt 0 ] && [ $((i % 2)) -eq 1 ]; then
            from=$(synthetic 0)
        fi
        cp "$from" "$2/$(printf 'ANO%02d.dbc' $((i + 1)))"
    done
}

measure() { # out args...: "seconds kib" of one run of the command
    # Every run starts in the same state: no output of any run before, in the page cache or waiting to be written
    # back. Written back during this run, an earlier output's gigabytes would slow it, whichever it is. Kept in the
    # cache, the other kind's output slowed the one table alone (alternating runs, 8 files: per file 3.1 s, one table
    # 5.1 s with it kept; 3.8 s and 4.4 s without it): copying the table into the page cache then took most of the
    # run, and a table written into one file is copied by one thread at a time.
    rm -rf "$work"/out_* && mkdir -p "$1"
    sync
    local out=$1
    shift
    timed "$work/time" "$command" "$@" -o "$out"
}

printf '%-6s %-8s %10s %10s %7s %12s %12s\n' files format "per file" "one table" ratio "RSS per file" "RSS one"
for count in $counts; do
    folder=$work/years$count
    years "$count" "$folder"
    inputs=("$folder"/*.dbc)
    for format in csv parquet; do
        : >"$work/apart" && : >"$work/one"
        for ((r = 0; r < rounds; ++r)); do
            measure "$work/out_apart" --formato "$format" "${inputs[@]}" >>"$work/apart"
            measure "$work/out_one" --formato "$format" --uma-tabela tudo "${inputs[@]}" >>"$work/one"
        done
        apart=$(cut -d' ' -f1 "$work/apart" | median)
        one=$(cut -d' ' -f1 "$work/one" | median)
        apart_rss=$(cut -d' ' -f2 "$work/apart" | median)
        one_rss=$(cut -d' ' -f2 "$work/one" | median)
        printf '%-6s %-8s %9.2fs %9.2fs %6.2fx %9d MiB %9d MiB\n' "$count" "$format" "$apart" "$one" \
            "$(echo "$one / $apart" | bc -l)" $((apart_rss / 1024)) $((one_rss / 1024))
    done
done
