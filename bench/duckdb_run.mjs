// DuckDB peer of the benchmark: runs one workload's query over its CSV files and writes the
// result as CSV without a header row, the way a user would do the same job with DuckDB.
//
// Usage: node duckdb_run.mjs WORKLOAD.json OUTPUT.csv [THREADS [MEMORY_LIMIT]]
// Each table becomes a view over read_csv with the column types given, so DuckDB scans the files
// as part of the query; THREADS (omitted or 0: DuckDB's default) sets the thread count and
// MEMORY_LIMIT (such as 512MB; omitted: DuckDB's default) its memory_limit.
// On success it writes one line to stderr, "in-process seconds: S": the time from creating the
// database to the end of the COPY, which leaves out the start of node and the loading of DuckDB.

import { DuckDBInstance } from '@duckdb/node-api';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const [workloadPath, outPath, threadArg, memoryArg] = process.argv.slice(2);
if (!workloadPath || !outPath) {
  console.error('usage: node duckdb_run.mjs WORKLOAD.json OUTPUT.csv [THREADS [MEMORY_LIMIT]]');
  process.exit(2);
}
const workload = JSON.parse(readFileSync(workloadPath, 'utf8'));
const dataDir = dirname(workloadPath);
const quote = (text) => "'" + text.replaceAll("'", "''") + "'";

const start = performance.now();
const options = threadArg && threadArg !== '0' ? { threads: String(threadArg) } : {};
if (memoryArg) options.memory_limit = String(memoryArg);
const instance = await DuckDBInstance.create(':memory:', options);
const connection = await instance.connect();
for (const table of workload.tables) {
  const columns = table.columns
      .map((c) => `${quote(c.name)}: ${c.type.startsWith('i') ? "'INTEGER'" : "'VARCHAR'"}`)
      .join(', ');
  await connection.run(`CREATE VIEW ${table.name} AS SELECT * FROM read_csv(` +
      `${quote(join(dataDir, table.csv))}, header = true, columns = {${columns}})`);
}
await connection.run(`COPY (${workload.sql}) TO ${quote(outPath)} (FORMAT csv, HEADER false)`);
connection.closeSync();
console.error(`in-process seconds: ${((performance.now() - start) / 1000).toFixed(4)}`);
