// The 43 core columns of the scores table (Code; MRAT, the type means and the centred means of
// both parts) with polars, written as CSV: an analyst's engine beside qorv-report in ./bench.
// Usage: node anchor_polars.js RESULTS.csv OUT.csv
const pl = require("nodejs-polars");
const keys = require("./anchor_keys.json");

const [input, output] = process.argv.slice(2);
const item = (p, i) => (p === "P" ? pl.lit(7).minus(pl.col(`P${i}`)) : pl.col(`V${i}`)); // importance: 7 - rating
const mean = (p, items) => pl.concatList(items.map((i) => item(p, i))).lst.mean(); // of the answered ones

function part(p, count, types) {
  const all = Array.from({ length: count }, (_, k) => k + 1);
  const columns = [mean(p, all).alias(`MRAT_${p}`)];
  for (const [t, items] of Object.entries(types)) columns.push(mean(p, items).alias(`${p}_${t}`));
  for (const [t, items] of Object.entries(types)) columns.push(mean(p, items).minus(mean(p, all)).alias(`${p}c_${t}`));
  return columns;
}

try {
  let data = pl.readCSV(input, { sep: ";", inferSchemaLength: 10000 });
  if (data.columns[0] !== "Code") data = data.rename({ [data.columns[0]]: "Code" }); // a byte-order mark kept
  data.select(pl.col("Code"), ...part("V", 57, keys.values), ...part("P", 40, keys.portraits)).writeCSV(output, { separator: ";" });
} catch (e) {
  console.error(`anchor_polars: ${e.message}`);
  process.exit(1);
}
