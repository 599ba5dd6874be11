#!/usr/bin/env bash
# One big table, as SIA's outpatient production files are (a month of São Paulo: some 17 million records, near
# 7 GB expanded): vorn-dbc2csv into CSV and into Parquet against blast-dbf alone expanding the same DBC to
# /dev/null, taking turns (blast-dbf, CSV, Parquet, blast-dbf, ...), each with its wall time and peak memory
# (/usr/bin/time -v). A conversion expands the DBC through blast-dbf too, so its time over blast-dbf's is what
# converting adds to expanding.
#   bench/bench_big_table.sh BUILD_DIR [records] [rounds]    (default 17200000, 3)
# Then the same conversions filtered as a user slices such a table (--colunas with 10 of the 60 columns, --onde with a
# prefix of municipality codes that keeps about 2.7 % of the rows), which read the records' raw bytes while the table
# expands, against the same blast-dbf runs.
# The DBC is bench_blast_dbf's synthetic table in PA's layout (`--make FOLDER RECORDS pa`: 60 fields, codes,
# counts and money), made once and kept in the system's temporary folder. Medians of `rounds` runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
build=${1:?build folder}
records=${2:-17200000} rounds=${3:-3}
blast=$build/bin/binary/blast-dbf command=$build/bin/vorn-dbc2csv

made=${TMPDIR:-/tmp}/vorn_bench_$records
dbc=$made/pa.dbc
if [ -f "$dbc" ]; then
    echo "made       $dbc, kept from an earlier run"
else
    mkdir -p "$made"
    "$build/bin/bench_blast_dbf" --make "$made" "$records" pa
fi
field() { od -An -t "u$2" -j "$1" -N "$2" "$dbc" | tr -d ' '; } # offset size: a number of the DBF's header
table=$(($(field 8 2) + $(field 4 4) * $(field 10 2) + 1))
printf 'table      %d records of %d bytes: DBF %.1f MB, DBC %.1f MB\n' "$(field 4 4)" "$(field 10 2)" \
    "$(echo "$table / 1000000" | bc -l)" "$(echo "$(stat -c %s "$dbc") / 1000000" | bc -l)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every run starts alike: the DBC in the page cache, no output of an earlier run there or waiting to be written.
cat "$dbc" >/dev/null
measure() { # name command...: appends "seconds kib" of one run to $work/name
    local name=$1
    shift
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync
    timed "$work/time" "$@" >>"$work/$name"
}
slice=(--colunas PA_CODUNI,PA_UFMUN,PA_CMP,PA_PROC_ID,PA_CBOCOD,PA_CIDPRI,PA_IDADE,PA_SEXO,PA_QTDAPR,PA_VALAPR
    --onde 'PA_UFMUN=3504*')
for ((r = 0; r < rounds; ++r)); do
    measure blast "$blast" "$dbc" -
    measure csv "$command" "$dbc" -o "$work/out"
    measure parquet "$command" --formato parquet "$dbc" -o "$work/out"
    measure csv_sliced "$command" "${slice[@]}" "$dbc" -o "$work/out"
    measure parquet_sliced "$command" "${slice[@]}" --formato parquet "$dbc" -o "$work/out"
done

wall() { cut -d' ' -f1 "$work/$1" | median; }
peak_mib() { echo $(($(cut -d' ' -f2 "$work/$1" | median) / 1024)); }
printf '%-26s %10s %14s %12s   (medians of %d)\n' "" wall "table rate" "peak memory" "$rounds"
for name in blast csv parquet csv_sliced parquet_sliced; do
    case $name in
    blast) what="blast-dbf, to /dev/null" ;;
    csv) what="vorn-dbc2csv, CSV" ;;
    parquet) what="vorn-dbc2csv, Parquet" ;;
    csv_sliced) what="filtered, CSV" ;;
    parquet_sliced) what="filtered, Parquet" ;;
    esac
    printf '%-26s %8.2f s %9.1f MB/s %8d MiB\n' "$what" "$(wall $name)" \
        "$(echo "$table / $(wall $name) / 1000000" | bc -l)" "$(peak_mib $name)"
done
# As bench_blast_dbf prints its ratios and memory, for the summary of scripts/bench.
printf 'ratio      %-44s %6.2fx  (target: within 1.2x)\n' "PA table, DBC to CSV over blast-dbf alone" \
    "$(echo "$(wall csv) / $(wall blast)" | bc -l)"
printf 'ratio      %-44s %6.2fx  (target: within 1.8x)\n' "PA table, DBC to Parquet over blast-dbf alone" \
    "$(echo "$(wall parquet) / $(wall blast)" | bc -l)"
printf 'memory     vorn-dbc2csv, PA table: peak %d MiB into CSV, %d MiB into Parquet (target: under 100 MiB)\n' \
    "$(peak_mib csv)" "$(peak_mib parquet)"
for format in csv parquet; do
    printf 'ratio      %-44s %6.2fx  (target: within 1.15x)\n' "PA table filtered, to ${format} over blast-dbf" \
        "$(echo "$(wall ${format}_sliced) / $(wall blast)" | bc -l)"
done
printf 'memory     vorn-dbc2csv, PA table filtered: peak %d MiB into CSV, %d MiB into Parquet (target: under 100 MiB)\n' \
    "$(peak_mib csv_sliced)" "$(peak_mib parquet_sliced)"
