// Checks that the Parquet readers installed in READERS_FOLDER load and read a file: DuckDB writes a small
// ZSTD-compressed file to a temporary folder, then DuckDB and hyparquet (with its ZSTD decoder) each read it back.
// An npm install can leave a reader out without a word (DuckDB's native binding is an optional dependency), so the
// presence of node_modules proves nothing. Silent when both work; otherwise one line per fault on standard error
// and exit status 1.
// Usage: node check_readers.mjs READERS_FOLDER
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const readers = path.resolve(process.argv[2] ?? '.');
// The same way tests/support/read_parquet_*.mjs find the readers.
const require = createRequire(path.join(readers, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);

// A text with a quote, a null and a number past 32 bits: what a reader that half works gets wrong.
const expected = [
    [1, 'a', '4294967296'],
    [2, null, '-1'],
    [3, "d'Ávila", '0'],
];
const faults = [];
const firstLine = (error) => String(error?.message ?? error).split('\n')[0];
const same = (rows) => JSON.stringify(rows) === JSON.stringify(expected);
const cells = (row) => Array.from(row, (value) => (typeof value === 'bigint' ? value.toString() : value));

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-readers-check-'));
const file = path.join(folder, 'check.parquet');
try {
    let written = false;
    try {
        const { DuckDBInstance } = require('@duckdb/node-api');
        const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
        const connection = await instance.connect();
        const quoted = `'${file.replaceAll("'", "''")}'`;
        await connection.run(`COPY (SELECT * FROM (VALUES (1, 'a', 4294967296::BIGINT), (2, NULL, -1::BIGINT),
                                                          (3, 'd''Ávila', 0::BIGINT)) AS t(n, s, b) ORDER BY n)
                              TO ${quoted} (FORMAT PARQUET, COMPRESSION ZSTD)`);
        written = true;
        const rows = (await connection.runAndReadAll(`SELECT * FROM read_parquet(${quoted}) ORDER BY n`)).getRows();
        if (!same(rows.map(cells))) faults.push(`DuckDB (@duckdb/node-api) read back ${JSON.stringify(rows.map(cells))}`);
        connection.closeSync();
        instance.closeSync();
    } catch (error) {
        faults.push(`DuckDB (@duckdb/node-api) did not load or run: ${firstLine(error)}`);
    }

    let hyparquet;
    let compressors;
    try {
        hyparquet = await load('hyparquet');
        ({ compressors } = await load('hyparquet-compressors'));
    } catch (error) {
        faults.push(`hyparquet (hyparquet, hyparquet-compressors) did not load: ${firstLine(error)}`);
    }
    // Without DuckDB there is no file to read; hyparquet loading is then all that can be checked.
    if (hyparquet && written) {
        try {
            let rows = [];
            await hyparquet.parquetRead({
                file: await hyparquet.asyncBufferFromFile(file),
                compressors,
                rowFormat: 'array',
                onComplete: (data) => {
                    rows = data.map(cells);
                },
            });
            if (!same(rows)) faults.push(`hyparquet read back ${JSON.stringify(rows)}`);
        } catch (error) {
            faults.push(`hyparquet could not read a ZSTD file: ${firstLine(error)}`);
        }
    }
} finally {
    fs.rmSync(folder, { recursive: true, force: true });
}

for (const fault of faults) process.stderr.write(`${fault}\n`);
process.exitCode = faults.length === 0 ? 0 : 1;
