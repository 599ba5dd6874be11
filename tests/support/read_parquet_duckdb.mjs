// Reads a Parquet file with DuckDB and prints what it found as one JSON document on standard output:
//   columns     [{name, type}], the types DuckDB gives the columns
//   rows        every row in file order, each cell null, a boolean, a number (INTEGER, DOUBLE) or a text
//               (VARCHAR; DATE as AAAA-MM-DD; BIGINT in decimal digits, which a double could round)
//   row_groups  the number of row groups
//   metadata    the key-value metadata, {key: value}
//   filters     [{column, value, filtered, scanned}]: for each row group and column, the group's smallest and
//               largest value are looked for with a WHERE clause, which DuckDB answers by skipping the row groups
//               whose statistics exclude the value; `scanned` counts the same value in the full scan. A wrong
//               statistic makes `filtered` smaller.
// Usage: node read_parquet_duckdb.mjs READERS_FOLDER FILE.parquet
import { createRequire } from 'node:module';
import path from 'node:path';

const [readers, file] = process.argv.slice(2);
const require = createRequire(path.join(readers, 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const quote = (text) => `'${text.replaceAll("'", "''")}'`;
const name = (column) => `"${column.replaceAll('"', '""')}"`;
const source = `read_parquet(${quote(file)})`;

const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const connection = await instance.connect();
const rows_of = async (sql) => (await connection.runAndReadAll(sql)).getRows();

const isoDate = (days) => new Date(days * 86400000).toISOString().slice(0, 10);
const cell = (value) => {
    if (value === null || value === undefined) return null;
    if (typeof value === 'bigint') return value.toString();
    if (typeof value === 'object' && 'days' in value) return isoDate(value.days);
    return value;
};

const columns = (await rows_of(`DESCRIBE SELECT * FROM ${source}`)).map(([column, type]) => ({ name: column, type }));
const rows = (await rows_of(`SELECT * FROM ${source}`)).map((row) => row.map(cell));
const groups = (await rows_of(`SELECT row_group_id, any_value(row_group_num_rows) FROM parquet_metadata(${quote(file)})
                                GROUP BY row_group_id ORDER BY row_group_id`)).map(([, count]) => Number(count));
const metadata = Object.fromEntries(
    await rows_of(`SELECT decode(key), decode(value) FROM parquet_kv_metadata(${quote(file)})`));

// Orders cells of one column: numbers and booleans by value, texts (dates and big integers included) by their
// UTF-8 bytes, which for dates and numbers of one width is their order too.
const compare = (a, b, type) => {
    if (type === 'BIGINT') return BigInt(a) < BigInt(b) ? -1 : BigInt(a) > BigInt(b) ? 1 : 0;
    if (typeof a === 'string') return Buffer.compare(Buffer.from(a), Buffer.from(b));
    return a < b ? -1 : a > b ? 1 : 0;
};
const literal = (value, type) => (type === 'VARCHAR' ? quote(value) : `CAST(${quote(String(value))} AS ${type})`);

const filters = [];
for (const [c, { name: column, type }] of columns.entries()) {
    const wanted = new Map();
    let start = 0;
    for (const count of groups) {
        let low = null;
        let high = null;
        for (const row of rows.slice(start, start + count)) {
            const value = row[c];
            if (value === null) continue;
            if (low === null || compare(value, low, type) < 0) low = value;
            if (high === null || compare(value, high, type) > 0) high = value;
        }
        for (const value of [low, high]) if (value !== null) wanted.set(JSON.stringify(value), value);
        start += count;
    }
    for (const value of wanted.values()) {
        const [[filtered]] = await rows_of(`SELECT count(*) FROM ${source} WHERE ${name(column)} = ${literal(value, type)}`);
        const scanned = rows.filter((row) => row[c] !== null && compare(row[c], value, type) === 0).length;
        filters.push({ column, value, filtered: Number(filtered), scanned });
    }
}

process.stdout.write(JSON.stringify({ columns, rows, row_groups: groups.length, metadata, filters }));
