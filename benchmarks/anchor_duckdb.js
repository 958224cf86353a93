// The 43 core columns of the scores table (Code; MRAT, the type means and the centred means of
// both parts), as one DuckDB query over the results file, written as CSV: an analyst's engine
// beside qorv-report in ./bench. Usage: node anchor_duckdb.js RESULTS.csv OUT.csv
const { DuckDBInstance } = require("@duckdb/node-api");
const keys = require("./anchor_keys.json");

const [input, output] = process.argv.slice(2);
const quoted = (s) => "'" + s.replace(/'/g, "''") + "'";
const item = (p, i) => (p === "P" ? `(7 - P${i})` : `V${i}`); // a portrait's importance: 7 - rating
const mean = (p, items) => `list_avg([${items.map((i) => item(p, i)).join(", ")}])`;

function part(p, count, types) {
  const all = Array.from({ length: count }, (_, k) => k + 1);
  const columns = [`${mean(p, all)} AS MRAT_${p}`];
  for (const [t, items] of Object.entries(types)) columns.push(`${mean(p, items)} AS ${p}_${t}`);
  for (const [t, items] of Object.entries(types)) columns.push(`${mean(p, items)} - ${mean(p, all)} AS ${p}c_${t}`);
  return columns;
}

(async () => {
  const db = await DuckDBInstance.create(":memory:");
  const con = await db.connect();
  const columns = ["Code", ...part("V", 57, keys.values), ...part("P", 40, keys.portraits)];
  await con.run(`COPY (SELECT ${columns.join(", ")} FROM read_csv(${quoted(input)}, delim = ';', header = true))
                 TO ${quoted(output)} (HEADER, DELIMITER ';')`);
})().catch((e) => {
  console.error(`anchor_duckdb: ${e.message}`);
  process.exit(1);
});
