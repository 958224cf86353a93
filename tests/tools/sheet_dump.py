#!/usr/bin/python3
"""Prints a workbook as JSON, cell by cell with the type a spreadsheet sees, for the tests.

Usage: sheet_dump.py FILE.xlsx
Output: {"sheets": [{"name", "freeze", "widths": {column letter: width}, "rows": [[[type, value], ...]]}]}
type: "n" number, "s" text, "b" boolean, "d" date or time (value in ISO form), null for an empty cell.
"""
import datetime
import json
import sys

import openpyxl


def cell(c):
    v = c.value
    if v is None:
        return [None, None]
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, (int, float)):
        return ["n", v]
    if isinstance(v, (datetime.date, datetime.time, datetime.datetime)):
        return ["d", v.isoformat()]
    return ["s", str(v)]


def main():
    book = openpyxl.load_workbook(sys.argv[1], data_only=False)
    sheets = []
    for ws in book.worksheets:
        sheets.append({
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.width},
            "rows": [[cell(c) for c in row] for row in ws.iter_rows()],
        })
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
