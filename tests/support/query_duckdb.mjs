// Runs one SQL query with DuckDB and prints its rows as one JSON document, {rows: [[cell, ...], ...]}, each cell as
// read_parquet_duckdb.mjs prints it: a dataset of many Parquet files (read_parquet with a glob, hive_partitioning)
// is read back as its readers read it.
// Usage: node query_duckdb.mjs READERS_FOLDER SQL
import { createRequire } from 'node:module';
import path from 'node:path';

const [readers, sql] = process.argv.slice(2);
const require = createRequire(path.join(readers, 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const connection = await instance.connect();
const isoDate = (days) => new Date(days * 86400000).toISOString().slice(0, 10);
const cell = (value) => {
    if (value === null || value === undefined) return null;
    if (typeof value === 'bigint') return value.toString();
    if (typeof value === 'object' && 'days' in value) return isoDate(value.days);
    return value;
};
const rows = (await connection.runAndReadAll(sql)).getRows().map((row) => row.map(cell));
process.stdout.write(JSON.stringify({ rows }));
