# The 43 core columns of the scores table (Code; MRAT, the type means and the centred means of
# both parts) with pandas, written as CSV: an analyst's tool beside qorv-report in ./bench.
# Usage: pandas_scorer.py RESULTS.csv SCORES.csv
import json
import os
import sys
import pandas as pd

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "anchor_keys.json")) as f:
    KEYS = json.load(f)

data = pd.read_csv(sys.argv[1], sep=";", encoding="utf-8-sig", dtype={"Code": str, "Name": str})
out = data[["Code"]].copy()
for part, keys, count in (("V", KEYS["values"], 57), ("P", KEYS["portraits"], 40)):
    items = data[[f"{part}{i}" for i in range(1, count + 1)]].astype(float)
    if part == "P":
        items = 7 - items  # importance: 6 = very like me
    items.columns = range(1, count + 1)
    mrat = items.mean(axis=1)  # of the answered items
    out[f"MRAT_{part}"] = mrat
    means = pd.DataFrame({t: items[k].mean(axis=1) for t, k in keys.items()})
    for t in keys:
        out[f"{part}_{t}"] = means[t]
    for t in keys:
        out[f"{part}c_{t}"] = means[t] - mrat
out.to_csv(sys.argv[2], sep=";", index=False, encoding="utf-8-sig")
