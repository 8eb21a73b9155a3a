// The DuckDB side of bench/text_numbers.py: one job on one file in a fresh process, DuckDB's thread count set.
// Usage: node text_numbers_duckdb.js NODE_MODULES_DIR JOB PATH THREADS [COLUMN]
// Prints `seconds=S result=R`. Jobs: sum (sum of one column over read_csv), columns (CREATE TABLE AS read_csv of
// every column as DOUBLE, then the sum of all of them, so that every value is converted), readfile (CREATE TABLE
// AS read_csv with the detected types).
const path = require("path");
const [modules, job, file, threads, column] = process.argv.slice(2);
const {DuckDBInstance} = require(path.join(modules, "@duckdb", "node-api"));

async function main() {
  const instance = await DuckDBInstance.create(":memory:", {threads : String(threads)});
  const connection = await instance.connect();
  await connection.run(`SET threads = ${Number(threads)}`);
  const quoted = file.replace(/'/g, "''");
  // The columns' names, from the header, before the clock starts.
  const names = await connection.runAndReadAll(`SELECT * FROM read_csv('${quoted}', header = true) LIMIT 0`);
  const start = process.hrtime.bigint();
  let result = 0;
  if (job === "sum") {
    const name = names.columnNames()[Number(column)];
    const reader = await connection.runAndReadAll(
        `SELECT sum(TRY_CAST("${name}" AS DOUBLE)) FROM read_csv('${quoted}', header = true)`);
    result = Number(reader.getRows()[0][0]);
  } else if (job === "columns") {
    const types = names.columnNames().map((n) => `'${n.replace(/'/g, "''")}': 'DOUBLE'`).join(", ");
    await connection.run(`CREATE TABLE t AS SELECT * FROM read_csv('${quoted}', header = true, columns = {${types}})`);
    const sums = names.columnNames().map((n) => `coalesce(sum("${n}"), 0)`).join(" + ");
    const reader = await connection.runAndReadAll(`SELECT ${sums} FROM t`);
    result = Number(reader.getRows()[0][0]);
  } else if (job === "readfile") {
    await connection.run(`CREATE TABLE t AS SELECT * FROM read_csv('${quoted}', header = true)`);
    const reader = await connection.runAndReadAll("SELECT count(*) FROM t");
    result = Number(reader.getRows()[0][0]);
  } else {
    throw new Error("unknown job " + job);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`seconds=${seconds.toFixed(6)} result=${result}`);
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
