#!/usr/bin/env python3
"""Writes a keyed Paradox 7 table with two maintained secondary indexes for the index
benchmark (bench/paradox_index_bench.cpp, bench/run-index-bench).

    gen_paradox_keyed.py OUT.DB [RECORDS] [--no-secondary]

Language driver 'ascii' (byte order, code page 437), plain ASCII text only. Fields:
Id I (the key; 10, 20, 30 ... so that records fit between any two), Name A20, City A20,
Amount N, Joined D. Files beside OUT.DB, named after it:
  .PX        the primary index;
  .X02/.Y02  a single-field index on Name that ignores case (its text in capitals);
  .X04/.Y04  a single-field index on Amount;
left out with --no-secondary (the same table without them, for comparisons). Data blocks
of 4 KiB filled completely in key order, as appends in key order leave them. The primary
index in blocks of 2 KiB with its root in block 1, the levels below it in order and its
leaves last, chained in file order, blocks filled to one entry below their room, as
other programs build it. The secondary indexes as an index looks that
has taken changes for a while: .X blocks of 4 KiB (Name) and 2 KiB (Amount) and .Y blocks
of 4 KiB, three quarters full, so that changes spread over the index split few of its
blocks; laid out like the primary index otherwise. An entry of an upper tree level counts
the records below it in 16 bits: the block sizes are chosen so that the trees of a
million records keep to two levels with room to grow. The same arguments always give the
same bytes. Written by hand from the file format.
"""
import os
import random
import struct
import sys

from gen_paradox import sortable_double, sortable_int  # noqa: E402 (beside this file)

DRIVER = b"ascii"
DRIVER_CODE = 0x00
DOS_CODE_PAGE = 437
VERSION = 12  # Paradox 7
FIELDS = [  # name, type code, size byte, width
    ("Id", 0x04, 4, 4),
    ("Name", 0x01, 20, 20),
    ("City", 0x01, 20, 20),
    ("Amount", 0x06, 8, 8),
    ("Joined", 0x02, 4, 4),
]
KEY_FIELDS = 1
DB_KIB = 4
PX_KIB = 2
# Secondary indexes: DB field (1-based), X block KiB, Y block KiB, ignores case.
SECONDARY = [(2, 4, 4, True), (4, 2, 4, False)]
SECONDARY_FILL = 0.75  # of the room in the blocks of the secondary indexes
CHANGE_COUNT = 1     # header 2D of the table, 2C of its primary index, and so on
STRUCTURE_COUNT = 1  # header 2E of the table and of its X files

FIRST = ["Anna", "Bjorn", "Carla", "David", "Elin", "Frank", "Greta", "Hugo", "Ida",
         "Jonas", "Karin", "Lars", "Maja", "Nils", "Olga", "Per", "Rut", "Sven", "Tove",
         "Ulf", "Vera", "Erik", "Lena", "Oskar"]
LAST = ["Andersson", "Berg", "Dahl", "Ek", "Falk", "Holm", "Lind", "Nyberg", "Sandberg",
        "Strom", "Wikstrom", "de Vries", "van Dijk", "McLeod", "O'Brien", "le Roux"]
CITIES = ["Uppsala", "Lund", "Malmo", "Goteborg", "Kiruna", "Visby", "Umea", "Orebro",
          "Karlstad", "Gavle", "Falun", "Boras"]
DAY_OF_1970 = 719163  # day 1 is 0001-01-01


def alpha(text, size):
    b = text.encode("ascii")[:size]
    return b + b"\0" * (size - len(b))


def sortable_short(v):
    return struct.pack(">H", (v ^ 0x8000) & 0xFFFF)


def capitals(b):
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in b)


def block_bytes(nxt, prev, records, record_size, block_size):
    body = b"".join(records)
    head = struct.pack("<HHh", nxt, prev, (len(records) - 1) * record_size)
    return head + body + b"\0" * (block_size - 6 - len(body))


def fixed_header(record_size, file_type, kib, num_records, blocks, unknown12, num_fields,
                 key_fields, extended):
    """The fixed part of a header (offsets 00-57), block counts for a chain 1..blocks."""
    h = bytearray(0x58)
    struct.pack_into("<HHBBIHHHHH", h, 0, record_size, 0x800, file_type, kib, num_records,
                     blocks, blocks, 1 if blocks else 0, blocks, unknown12)
    struct.pack_into("<hh", h, 0x21, num_fields, key_fields)
    h[0x29] = DRIVER_CODE
    h[0x39] = VERSION
    struct.pack_into("<H", h, 0x3A, blocks)
    if extended:
        struct.pack_into("<I", h, 0x25, 0xFF00FF00)
        h[0x3E:0x40] = b"\x1f\x0f"
        h[0x56] = 0x20
    return h


def table_like_header(fixed, fields, table_name, field_numbers, names):
    """A header of a table or an X file: fixed part, level-4 extension and the variable
    part (fields, pointers, table name, field names, field numbers, driver name)."""
    h = bytearray(0x800)
    h[0:0x58] = fixed
    struct.pack_into("<HHI", h, 0x58, 0x0100 + VERSION, 0x0100 + VERSION, 0)
    struct.pack_into("<IH", h, 0x60, 0, len(fields) + 1)  # no time stamp: same bytes every run
    pos = 0x78
    for t, s in fields:
        h[pos] = t
        h[pos + 1] = s
        pos += 2
    pos += 4 + 4 * len(fields)  # table-name pointer, field-name pointers
    h[pos:pos + len(table_name)] = table_name
    pos += 261
    for n in names:
        b = n.encode("ascii") + b"\0"
        h[pos:pos + len(b)] = b
        pos += len(b)
    struct.pack_into("<H", h, 0x66, pos - 0x58)
    for n in field_numbers:
        struct.pack_into("<H", h, pos, n)
        pos += 2
    struct.pack_into("<H", h, 0x6A, DOS_CODE_PAGE)
    h[0x6C] = 1
    h[0x6D] = 1
    struct.pack_into("<H", h, 0x6E, pos - 0x58)
    h[pos:pos + len(DRIVER) + 1] = DRIVER + b"\0"
    pos += len(DRIVER) + 1
    struct.pack_into("<H", h, 0x51, pos)
    return h


def tree(leaves, key_bytes, kib, share=None):
    """The blocks of a primary index or .Y tree over `leaves` (key, block, count) and the
    numbers its header gives: entries in all levels, blocks, levels. Blocks hold `share`
    of their room, or one entry less than it."""
    entry = key_bytes + 6
    block_size = kib * 1024
    room = (block_size - 6) // entry
    fill = int(room * share) if share else room - 1
    levels = [leaves]
    while len(levels[-1]) > fill:
        below = levels[-1]
        up = []
        for i in range(0, len(below), fill):
            part = below[i:i + fill]
            total = sum(c for _, _, c in part)
            if total > 0x7FFF:
                sys.exit("an upper index entry would count %d records, more than its 16 bits "
                         "hold: use bigger index blocks" % total)
            up.append((part[0][0], i // fill, total))
        levels.append(up)
    # Block numbers: the root first, then each level below it.
    first = {}
    blocks = 0
    for k in range(len(levels) - 1, -1, -1):
        first[k] = blocks + 1
        blocks += (len(levels[k]) + fill - 1) // fill
    if blocks >= 0xFFFF:
        sys.exit("the index would have too many blocks")
    out = []
    n = 0
    for k in range(len(levels) - 1, -1, -1):
        level = levels[k]
        for i in range(0, len(level), fill):
            n += 1
            recs = []
            for key, child, count in level[i:i + fill]:
                if k > 0:
                    child = first[k - 1] + child
                recs.append(key + sortable_short(child) + sortable_short(count) +
                            sortable_short(0))
            out.append(block_bytes(n + 1 if n < blocks else 0, n - 1, recs, entry, block_size))
    entries = sum(len(l) for l in levels)
    print("  %d entries in %d blocks of %d KiB, %d levels, %d entries of %d in the root"
          % (entries, blocks, kib, len(levels), len(levels[-1]), room))
    return out, entries, blocks, len(levels) if leaves else 0


def tree_header(file_type, key_fields, kib, entries, blocks, levels, unknown12, counter,
                table_name):
    """The header of a primary index (.PX) or a tree (.Y): no level-4 extension."""
    record_size = sum(f[3] for f in key_fields) + 6
    h = bytearray(0x800)
    h[0:0x58] = fixed_header(record_size, file_type, kib, entries, blocks, unknown12,
                             len(key_fields), 0, False)
    struct.pack_into("<H", h, 0x1E, 1)
    h[0x20] = levels
    h[0x2C] = counter
    pos = 0x58
    for _, t, s, _ in key_fields:
        h[pos] = t
        h[pos + 1] = s
        pos += 2
    pos += 4  # table-name pointer
    h[pos:pos + len(table_name)] = table_name
    pos += 261
    struct.pack_into("<H", h, 0x51, pos)
    return bytes(h)


def records(n):
    rng = random.Random(437)
    for i in range(n):
        name = "%s %s" % (rng.choice(LAST), rng.choice(FIRST))
        amount = round(rng.uniform(0, 100000), 2)
        joined = rng.randrange(0, 19000) + DAY_OF_1970  # 1970 .. 2022
        yield b"".join((
            sortable_int(10 * (i + 1), 4),
            alpha(name, 20),
            alpha(rng.choice(CITIES), 20),
            sortable_double(amount),
            sortable_int(joined, 4),
        ))


def write_file(path, header, blocks):
    with open(path + ".tmp", "wb") as f:
        f.write(header)
        for b in blocks:
            f.write(b)
    os.replace(path + ".tmp", path)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    secondary = "--no-secondary" not in sys.argv
    if not args or any(a.startswith("--") and a != "--no-secondary" for a in sys.argv[1:]):
        sys.exit("usage: gen_paradox_keyed.py OUT.DB [RECORDS] [--no-secondary]")
    out = args[0]
    n = int(args[1]) if len(args) > 1 else 1000000
    stem, ext = os.path.splitext(out)
    upper = ext.isupper() or not ext

    def beside(suffix):
        return stem + (suffix.upper() if upper else suffix.lower())

    offsets = []
    at = 0
    for f in FIELDS:
        offsets.append(at)
        at += f[3]
    record_size = at
    block_size = DB_KIB * 1024
    per_block = (block_size - 6) // record_size
    blocks = (n + per_block - 1) // per_block
    if blocks > 65535:
        sys.exit("too many blocks for a Paradox table")
    if 10 * n > 0x7FFFFFFF:
        sys.exit("too many records for the key's values")

    # The table, and what the indexes need of each record.
    all_recs = list(records(n))
    db_fixed = fixed_header(record_size, 0, DB_KIB, n, blocks, 12, len(FIELDS), KEY_FIELDS,
                            True)
    db_fixed[0x2D] = CHANGE_COUNT
    db_fixed[0x2E] = STRUCTURE_COUNT
    db_head = table_like_header(db_fixed, [(t, s) for _, t, s, _ in FIELDS],
                                os.path.basename(out).encode("ascii"), range(1, len(FIELDS) + 1),
                                [f[0] for f in FIELDS])
    db_blocks = []
    for b in range(blocks):
        part = all_recs[b * per_block:(b + 1) * per_block]
        db_blocks.append(block_bytes(b + 2 if b + 1 < blocks else 0, b, part, record_size,
                                     block_size))
    write_file(out, db_head, db_blocks)

    key_fields = FIELDS[:KEY_FIELDS]
    key_bytes = sum(f[3] for f in key_fields)
    leaves = [(all_recs[b * per_block][:key_bytes], b + 1,
               len(all_recs[b * per_block:(b + 1) * per_block])) for b in range(blocks)]
    print("%s: %d records in %d blocks of %d KiB" % (os.path.basename(out), n, blocks, DB_KIB))
    print("%s:" % os.path.basename(beside(".px")))
    px_blocks, entries, px_count, levels = tree(leaves, key_bytes, PX_KIB)
    write_file(beside(".px"), tree_header(1, key_fields, PX_KIB, entries, px_count, levels, 13,
                                          CHANGE_COUNT, os.path.basename(beside(".px")).encode("ascii")),
               px_blocks)

    for field_no, xkib, ykib, ignores_case in SECONDARY:
        suffix = "%02d" % field_no
        xpath, ypath = beside(".x" + suffix), beside(".y" + suffix)
        if not secondary:
            for p in (xpath, ypath):
                if os.path.exists(p):
                    os.remove(p)
            continue
        fi = field_no - 1
        name, ftype, fsize, width = FIELDS[fi]
        # An entry: the indexed field (in capitals where case is ignored), the table's
        # key, then the number of the table block holding the record.
        entries_x = []
        for i, r in enumerate(all_recs):
            v = r[offsets[fi]:offsets[fi] + width]
            if ignores_case and ftype == 0x01:
                v = capitals(v)
            entries_x.append(v + r[:key_bytes] + sortable_short(i // per_block + 1))
        # 'ascii' orders text by its bytes, and every other type's encoding sorts as bytes.
        entries_x.sort(key=lambda e: e[:width + key_bytes])
        x_fields = [(ftype, fsize)] + [(t, s) for _, t, s, _ in key_fields] + [(0x03, 2)]
        x_rs = width + key_bytes + 2
        x_bs = xkib * 1024
        x_per = int((x_bs - 6) // x_rs * SECONDARY_FILL)
        x_count = (len(entries_x) + x_per - 1) // x_per
        x_fixed = fixed_header(x_rs, 5, xkib, n, x_count, 12, len(x_fields),
                               1 + KEY_FIELDS, True)
        x_fixed[0x15] = field_no
        x_fixed[0x2C] = 0xFF
        x_fixed[0x2D] = CHANGE_COUNT
        x_fixed[0x2E] = STRUCTURE_COUNT
        x_fixed[0x55] = 0x01 if ignores_case else 0x00
        x_head = table_like_header(
            x_fixed, x_fields, os.path.basename(xpath).encode("ascii"),
            [field_no] + list(range(2, len(x_fields) + 1)),
            [name] + [f[0] for f in key_fields] + ["Blk Num"])
        x_blocks = []
        y_leaves = []
        for b in range(x_count):
            part = entries_x[b * x_per:(b + 1) * x_per]
            x_blocks.append(block_bytes(b + 2 if b + 1 < x_count else 0, b, part, x_rs, x_bs))
            y_leaves.append((part[0][:width + key_bytes], b + 1, len(part)))
        write_file(xpath, x_head, x_blocks)
        print("%s: %d entries in %d blocks of %d KiB, %d of %d a block; %s:"
              % (os.path.basename(xpath), n, x_count, xkib, x_per, (x_bs - 6) // x_rs,
                 os.path.basename(ypath)))
        y_blocks, y_entries, y_count, y_levels = tree(y_leaves, width + key_bytes, ykib,
                                                      SECONDARY_FILL)
        write_file(ypath, tree_header(4, [FIELDS[fi]] + key_fields, ykib, y_entries, y_count,
                                      y_levels, 13, CHANGE_COUNT,
                                      os.path.basename(ypath).encode("ascii")),
                   y_blocks)


if __name__ == "__main__":
    main()
