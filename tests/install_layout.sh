#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree a package is made of: the program
# with binary/blast-dbf, vorn-dbc2csv, vorn-sinan, vorn-dados and images/favicon.png beside it, the links on the PATH,
# the desktop entry, the icon and the descriptions of the CSV and Parquet forms; then starts the installed program
# through its link and expects it to keep running.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in lib/vorn-desktop/vorn_desktop lib/vorn-desktop/binary/blast-dbf lib/vorn-desktop/images/favicon.png \
    lib/vorn-desktop/vorn-dbc2csv lib/vorn-desktop/vorn-sinan lib/vorn-desktop/vorn-dados bin/vorn-desktop bin/vorn-dbc2csv \
    bin/vorn-sinan bin/vorn-dados \
    share/applications/vorn-desktop.desktop \
    share/icons/hicolor/64x64/apps/vorn-desktop.png; do
    [ -e "$prefix/$file" ] || { echo "missing from the installed tree: $file"; exit 1; }
done
grep -q '^Exec=vorn-desktop$' "$prefix/share/applications/vorn-desktop.desktop"
# vorn-dbc2csv --help sends its reader to the descriptions of the CSV and the Parquet forms at these places.
docs=$("$prefix/bin/vorn-dbc2csv" --help | grep -o '/usr/share/doc/vorn-desktop/[a-z_]*\.md' | sort -u)
[ "$(wc -l <<<"$docs")" -eq 2 ] || { echo "vorn-dbc2csv --help names ${docs:-no document}, not the two forms"; exit 1; }
for doc in $docs; do
    [ -s "$prefix/${doc#/usr/}" ] || { echo "vorn-dbc2csv --help names $doc, which is not installed"; exit 1; }
done

# The decompressor found through the link works on a real file.
dbc=$(dirname "$0")/data/dbc/DIFTBR20.dbc
"$prefix/lib/vorn-desktop/binary/blast-dbf" "$dbc" "$prefix/out.dbf"
cmp "$prefix/out.dbf" "$(dirname "$dbc")/expected/DIFTBR20.dbf"
# The command on the PATH finds the installed decompressor through its link.
"$prefix/bin/vorn-dbc2csv" "$dbc" -o "$prefix/csv"
[ -s "$prefix/csv/DIFTBR20.csv" ] || { echo "vorn-dbc2csv wrote no CSV"; exit 1; }
# The installed command writes Parquet with the Thrift runtime inside it: nothing of libthrift is needed beside it.
"$prefix/bin/vorn-dbc2csv" --formato parquet "$dbc" -o "$prefix/parquet"
[ -s "$prefix/parquet/DIFTBR20.parquet" ] || { echo "vorn-dbc2csv wrote no Parquet"; exit 1; }
if ldd "$prefix/lib/vorn-desktop/vorn-dbc2csv" | grep -q libthrift; then
    echo "vorn-dbc2csv links libthrift dynamically"
    exit 1
fi

status=0
QT_QPA_PLATFORM=offscreen HOME=$prefix timeout 3 "$prefix/bin/vorn-desktop" || status=$?
[ "$status" -eq 124 ] || { echo "the installed program ended by itself with status $status"; exit 1; }
echo "installed tree complete; the program starts"
