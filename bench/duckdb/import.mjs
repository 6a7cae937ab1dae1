// The benchmark's DuckDB anchor for import speed: makes a DuckDB file holding the documents of a
// JSON Lines file as one table, CREATE TABLE AS SELECT * FROM read_json(...), with as many
// threads as the cores this process may run on (its affinity mask, as under taskset):
//   node import.mjs DATABASE DOCUMENTS.jsonl
// The file is checkpointed and closed before the process ends, so its whole time is the import's.
import os from 'node:os';
import { DuckDBInstance } from '@duckdb/node-api';

const [database, documents] = process.argv.slice(2);
if (!database || !documents) {
  console.error('usage: node import.mjs DATABASE DOCUMENTS.jsonl');
  process.exit(2);
}
const threads = os.availableParallelism();
const instance = await DuckDBInstance.create(database, { threads: String(threads) });
const connection = await instance.connect();
const quoted = documents.replaceAll("'", "''");
await connection.run(
  `CREATE TABLE docs AS SELECT * FROM read_json('${quoted}', format = 'newline_delimited')`);
await connection.run('CHECKPOINT');
const reader = await connection.runAndReadAll(
  "SELECT current_setting('threads') AS threads, count(*) AS n FROM docs");
console.error(`duckdb: ${reader.getRowObjects()[0].n} rows on ${threads} threads`);
connection.closeSync();
instance.closeSync();
