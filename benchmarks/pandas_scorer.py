# The same scores as qorv-report, with pandas: type means and centred scores (MRAT) of both parts.
# Usage: pandas_scorer.py RESULTS.csv SCORES.csv
import sys
import pandas as pd

VALUES = {"Conformity": [11, 20, 40, 47], "Tradition": [18, 32, 36, 44, 51], "Benevolence": [33, 45, 49, 52, 54],
          "Universalism": [1, 17, 24, 26, 29, 30, 35, 38], "SelfDirection": [5, 16, 31, 41, 53],
          "Stimulation": [9, 25, 37], "Hedonism": [4, 50, 57], "Achievement": [34, 39, 43, 55],
          "Power": [3, 12, 27, 46], "Security": [8, 13, 15, 22, 56]}
PORTRAITS = {"Conformity": [7, 16, 28, 36], "Tradition": [9, 20, 25, 38], "Benevolence": [12, 18, 27, 33],
             "Universalism": [3, 8, 19, 23, 29, 40], "SelfDirection": [1, 11, 22, 34], "Stimulation": [6, 15, 30],
             "Hedonism": [10, 26, 37], "Achievement": [4, 13, 24, 32], "Power": [2, 17, 39],
             "Security": [5, 14, 21, 31, 35]}

data = pd.read_csv(sys.argv[1], sep=";", encoding="utf-8-sig", dtype={"Code": str, "Name": str})
out = data[["Code", "Name", "Date", "Start", "End", "Completed"]].copy()
for part, keys, count, prefix in (("V", VALUES, 57, "V"), ("P", PORTRAITS, 40, "P")):
    items = data[[f"{prefix}{i}" for i in range(1, count + 1)]].astype(float)
    if part == "P":
        items = 7 - items  # importance: 6 = very like me
    items.columns = range(1, count + 1)
    mrat = items.mean(axis=1)
    out[f"MRAT_{part}"] = mrat
    means = pd.DataFrame({t: items[k].mean(axis=1) for t, k in keys.items()})
    for t in keys:
        out[f"{part}_{t}"] = means[t]
        out[f"{part}c_{t}"] = means[t] - mrat
    ranks = means.rank(axis=1, ascending=False, method="average")
    for t in keys:
        out[f"{part}rank_{t}"] = ranks[t]
out.to_csv(sys.argv[2], sep=";", index=False, encoding="utf-8-sig")
