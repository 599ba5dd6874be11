// Reads a Parquet file with hyparquet and prints what it found as one JSON document on standard output:
//   columns     [{name, type}], the type as the file's schema gives it: "PHYSICAL/converted/logical" (an
//               absent part empty), e.g. "INT32/DATE/DATE", "BYTE_ARRAY/UTF8/STRING", and "?" after it for an
//               optional column
//   rows        every row in file order, each cell null, a boolean, a number, or a text (dates as AAAA-MM-DD,
//               64-bit integers in decimal digits)
//   row_groups  the number of row groups
//   metadata    the key-value metadata, {key: value}
// Usage: node read_parquet_hyparquet.mjs READERS_FOLDER FILE.parquet
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [readers, file] = process.argv.slice(2);
const require = createRequire(path.join(readers, 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { asyncBufferFromFile, parquetMetadataAsync, parquetRead } = await load('hyparquet');
const { compressors } = await load('hyparquet-compressors');

const buffer = await asyncBufferFromFile(file);
const meta = await parquetMetadataAsync(buffer);

const columns = meta.schema.slice(1).map((element) => ({
    name: element.name,
    type: [element.type, element.converted_type ?? '', element.logical_type?.type ?? ''].join('/') +
        (element.repetition_type === 'OPTIONAL' ? '?' : ''),
}));

const cell = (value) => {
    if (value === null || value === undefined) return null;
    if (typeof value === 'bigint') return value.toString();
    if (value instanceof Date) return value.toISOString().slice(0, 10);
    return value;
};

let rows = [];
await parquetRead({
    file: buffer,
    metadata: meta,
    compressors,
    rowFormat: 'array',
    onComplete: (data) => {
        rows = data.map((row) => Array.from(row, cell));
    },
});

const metadata = Object.fromEntries((meta.key_value_metadata ?? []).map(({ key, value }) => [key, value]));
process.stdout.write(JSON.stringify({ columns, rows, row_groups: meta.row_groups.length, metadata }));
