#!/usr/bin/python3
"""Prints every sheet of an .xlsx workbook as read by openpyxl, one JSON line a sheet:
{"sheet": NAME, "frozen": CELL, "rows": [[value, ...], ...]}, the first row the field names.
Numbers stay numbers (repr, the shortest that reads back), dates, times and timestamps are
written as torvek-cli dump writes them (ISO 8601, milliseconds when there are any),
chosen by the cell's number format."""
import datetime
import json
import re
import sys

import openpyxl


def millis(t):
    return "" if not t.microsecond else ".%03d" % (t.microsecond // 1000)


def value(cell):
    v = cell.value
    if isinstance(v, datetime.datetime):
        if cell.number_format == "yyyy-mm-dd":
            return v.strftime("%Y-%m-%d")
        return v.strftime("%Y-%m-%dT%H:%M:%S") + millis(v)
    if isinstance(v, datetime.time):
        return v.strftime("%H:%M:%S") + millis(v)
    if isinstance(v, float):
        return {"number": repr(v)}
    if isinstance(v, bool):
        return v
    if isinstance(v, int):
        return {"number": str(v)}
    if isinstance(v, str):
        # Characters XML cannot hold are written as _xHHHH_, which Excel reads back and
        # this openpyxl leaves as they are.
        return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), v)
    return v


def main():
    wb = openpyxl.load_workbook(sys.argv[1], read_only=False)
    for ws in wb.worksheets:
        rows = [[value(c) for c in row] for row in ws.iter_rows()]
        print(json.dumps({"sheet": ws.title, "frozen": ws.freeze_panes, "rows": rows},
                         ensure_ascii=False))


main()
