#!/usr/bin/env bash
# scripts/install-deps on copies of the installed Parquet readers (never on them): quiet and without npm when they
# work; reinstalled when DuckDB's native binding is missing although node_modules is there; and, when npm leaves it
# out a second time, a failure that names what did not load and says how to retry, after a single reinstall.
# The Debian packages are all installed where the tests run, so the apt part only asks dpkg-query.
# Usage: install_deps_check.sh READERS_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
installed=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "$*"
    exit 1
}
binding_of() {
    find "$1/node_modules" -path '*/@duckdb/*' -name '*.node' -print -quit
}
# Loads both readers the way tests/support/read_parquet_*.mjs do, without the check that install-deps runs.
readers_load() {
    node --input-type=module - "$1" <<'EOF'
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
const require = createRequire(path.join(path.resolve(process.argv[2]), 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');
const connection = await (await DuckDBInstance.create(':memory:')).connect();
const [[answer]] = (await connection.runAndReadAll('SELECT 6 * 7')).getRows();
if (answer !== 42) throw new Error(`DuckDB answered ${answer}`);
for (const name of ['hyparquet', 'hyparquet-compressors']) await import(pathToFileURL(require.resolve(name)).href);
EOF
}
# An npm whose ci leaves DuckDB's binding out, as the real one did, and counts its calls.
mkdir "$work/bin"
cat >"$work/bin/npm" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$work/npm_calls"
while [ \$# -gt 0 ]; do [ "\$1" = --prefix ] && prefix=\$2; shift; done
cp -a "$work/broken/node_modules" "\$prefix/"
EOF
chmod +x "$work/bin/npm"
npm_calls() {
    [ -f "$work/npm_calls" ] && wc -l <"$work/npm_calls" || echo 0
}

if [ -z "$(binding_of "$installed")" ] || ! readers_load "$installed"; then
    fail "the readers in $installed do not load; scripts/install-deps installs them"
fi
cp -a "$installed" "$work/broken"
binding=$(binding_of "$work/broken")
rm "$binding"
readers_load "$work/broken" 2>/dev/null && fail "the readers still load without ${binding#"$work/broken/"}"

# Working readers: nothing said, npm not run.
cp -a "$installed" "$work/working"
output=$(PATH=$work/bin:$PATH VORN_PARQUET_READERS=$work/working "$root/scripts/install-deps" 2>&1) ||
    fail "install-deps failed on working readers: $output"
[ -z "$output" ] || fail "install-deps was not quiet on working readers: $output"
[ "$(npm_calls)" -eq 0 ] || fail "install-deps ran npm on working readers: $(cat "$work/npm_calls")"

# The binding missing with the same lock file and a node_modules folder: the real npm repairs it. Offline first, so
# that the packages come from npm's cache when it has them.
cp -a "$work/broken" "$work/repaired"
output=$(npm_config_prefer_offline=true VORN_PARQUET_READERS=$work/repaired "$root/scripts/install-deps" 2>&1) ||
    fail "install-deps could not repair the readers: $output"
grep -q 'reinstalling' <<<"$output" || fail "install-deps did not say it reinstalled: $output"
grep -q 'duckdb.node' <<<"$output" || fail "install-deps did not say what did not load: $output"
[ -n "$(binding_of "$work/repaired")" ] || fail "DuckDB's binding is still missing after the repair"
readers_load "$work/repaired" || fail "the readers do not load after the repair"

# npm leaves the binding out again: one reinstall, then a failure that names the binding and how to retry.
cp -a "$work/broken" "$work/unrepairable"
status=0
PATH=$work/bin:$PATH VORN_PARQUET_READERS=$work/unrepairable "$root/scripts/install-deps" \
    >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "install-deps succeeded with readers that do not load: $(cat "$work/out" "$work/err")"
[ "$(npm_calls)" -eq 1 ] || fail "install-deps ran npm $(npm_calls) times, not once: $(cat "$work/npm_calls")"
grep -q 'DuckDB.*duckdb.node' "$work/err" || fail "the failure does not name DuckDB's binding: $(cat "$work/err")"
grep -q 'To retry' "$work/err" || fail "the failure does not say how to retry: $(cat "$work/err")"
echo "install-deps repairs readers that do not load, and says so"
