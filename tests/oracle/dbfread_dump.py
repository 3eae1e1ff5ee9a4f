#!/usr/bin/python3
"""Print a dBASE table's records as JSON lines, read by dbfread (an independent reader).

Usage: dbfread_dump.py TABLE [--encoding CODEC] [--deleted]

The output follows torvek-cli's `dump --format jsonl`: one object per record in table
order, deleted records skipped, keys = field names in field order; null for a blank
value (an empty character field is blank); JSON numbers for numeric types; ISO 8601
strings for dates ("2024-01-31") and timestamps ("2024-01-31T10:20:30", with ".123" only
when the milliseconds are not 0); true/false for logicals; text and memos as strings;
bytes and binary memos as base64. The hidden Visual FoxPro _NullFlags column is left out.

With --deleted the records marked deleted are printed too, in their places, and every
object ends with "_deleted": true or false. dbfread gives the live records
(`table.records`) and the deleted ones (`table.deleted`) as two lists; which comes next
is told by the record's first byte in the file. A record whose first byte is neither
(which dbfread skips) is printed as {"error": ...}.

dbfread itself is used unchanged. A value dbfread cannot parse is printed as
{"error": "..."} so that the rest of the table can still be compared; a table it cannot
open gives one line {"error": "..."} and exit status 2.

Run with Debian's /usr/bin/python3, which has python3-dbfread.
"""
import base64
import datetime
import decimal
import json
import math
import sys

import dbfread
from dbfread.field_parser import FieldParser


class ParseError:
    def __init__(self, message):
        self.message = message


class TolerantParser(FieldParser):
    """dbfread's own parser; a failure on one value becomes a ParseError."""

    def parse(self, field, data):
        try:
            return FieldParser.parse(self, field, data)
        except Exception as err:  # dbfread raises ValueError, IOError, struct.error ...
            return ParseError("%s: %s" % (type(err).__name__, err))


def iso_datetime(value):
    ms = round(value.microsecond / 1000)
    whole = value.replace(microsecond=0)
    if ms == 1000:
        whole += datetime.timedelta(seconds=1)
        ms = 0
    text = whole.strftime("%Y-%m-%dT%H:%M:%S")
    if whole.year < 1000:  # strftime does not pad years on every platform
        text = "%04d%s" % (whole.year, text[text.index("-"):])
    return text + (".%03d" % ms if ms else "")


def to_json(field, value):
    if isinstance(value, ParseError):
        return json.dumps({"error": value.message})
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (bytes, bytearray)):  # also dbfread's binary memo classes
        return json.dumps(base64.b64encode(bytes(value)).decode("ascii"))
    if isinstance(value, str):
        if value == "" and field.type in "CV":
            return "null"
        return json.dumps(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, decimal.Decimal):
        return str(value)
    if isinstance(value, float):
        if not math.isfinite(value):
            return json.dumps({"error": "non-finite number %r" % value})
        return repr(value)
    if isinstance(value, datetime.datetime):
        return json.dumps(iso_datetime(value))
    if isinstance(value, datetime.date):
        return json.dumps("%04d-%02d-%02d" % (value.year, value.month, value.day))
    return json.dumps({"error": "unexpected value %r" % (value,)})


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 1
    path = argv[1]
    encoding = None
    args = argv[2:]
    deleted = "--deleted" in args
    if deleted:
        args.remove("--deleted")
    if len(args) >= 2 and args[0] == "--encoding":
        encoding = args[1]
    try:
        table = dbfread.DBF(path, encoding=encoding, ignore_missing_memofile=True,
                            recfactory=None, parserclass=TolerantParser)
        fields = table.fields
        out = sys.stdout

        def write(items, mark=None):
            parts = []
            for field, (name, value) in zip(fields, items):
                if field.type == "0":
                    continue
                parts.append(json.dumps(name) + ": " + to_json(field, value))
            if mark is not None:
                parts.append('"_deleted": ' + ("true" if mark else "false"))
            out.write("{" + ", ".join(parts) + "}\n")

        if not deleted:
            for items in table:
                write(items)
            return 0
        live = iter(table.records)
        gone = iter(table.deleted)
        with open(path, "rb") as raw:
            for n in range(table.header.numrecords):
                raw.seek(table.header.headerlen + n * table.header.recordlen)
                flag = raw.read(1)
                if flag == b" ":
                    write(next(live), False)
                elif flag == b"*":
                    write(next(gone), True)
                elif flag in (b"\x1a", b""):
                    break
                else:
                    out.write(json.dumps({"error": "record %d has the flag %r" % (n, flag)}) + "\n")
    except Exception as err:
        print(json.dumps({"error": "%s: %s" % (type(err).__name__, err)}))
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
