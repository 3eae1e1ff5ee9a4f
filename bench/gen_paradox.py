#!/usr/bin/env python3
"""Writes a Paradox 7 table of made-up Icelandic people for the Paradox benchmark.

    gen_paradox.py OUT.DB [RECORDS] [BLOCK_KIB]

Not keyed, language driver 'iceland' (code page 861), 16-KiB blocks unless told
otherwise, fields: Kennitala A10, Nafn A30, Heimilisfang A30, Postnumer S, Stadur A20,
Faeddur D, Laun N, Virkur L, Numer I (Icelandic letters in the names). The same
arguments always give the same bytes. Written by hand from the file format, so that the
benchmark does not depend on another program's writer; pxlib reads it back in the
benchmark as a check.
"""
import random
import struct
import sys

CODEPAGE = "cp861"
FIELDS = [  # name, type code, size
    ("Kennitala", 0x01, 10),
    ("Nafn", 0x01, 30),
    ("Heimilisfang", 0x01, 30),
    ("Póstnúmer", 0x03, 2),
    ("Staður", 0x01, 20),
    ("Fæddur", 0x02, 4),
    ("Laun", 0x06, 8),
    ("Virkur", 0x09, 1),
    ("Númer", 0x04, 4),
]
FIRST = ["Jón", "Guðrún", "Sigurður", "Anna", "Guðmundur", "Kristín", "Gunnar", "Sigríður",
         "Ólafur", "Margrét", "Einar", "Helga", "Þórður", "Ásta", "Magnús", "Björk", "Ægir",
         "Þóra", "Páll", "Ýr", "Örn", "Hildur", "Davíð", "Eyrún"]
LAST = ["Jónsson", "Jónsdóttir", "Sigurðsson", "Sigurðardóttir", "Guðmundsson",
        "Guðmundsdóttir", "Ólafsson", "Ólafsdóttir", "Einarsson", "Einarsdóttir",
        "Þórðarson", "Þórðardóttir", "Magnússon", "Magnúsdóttir", "Pálsson", "Pálsdóttir"]
STREETS = ["Laugavegur", "Hafnarstræti", "Túngata", "Skólavörðustígur", "Aðalstræti",
           "Hringbraut", "Kirkjuvegur", "Strandgata", "Þingholtsstræti", "Ægisíða"]
TOWNS = [(101, "Reykjavík"), (200, "Kópavogur"), (220, "Hafnarfjörður"), (270, "Mosfellsbær"),
         (400, "Ísafjörður"), (600, "Akureyri"), (700, "Egilsstaðir"), (800, "Selfoss"),
         (870, "Vík"), (900, "Vestmannaeyjar"), (310, "Borgarnes"), (640, "Húsavík")]
DAY_OF_1970 = 719163  # Paradox day 1 is 0001-01-01


def alpha(text, size):
    b = text.encode(CODEPAGE)[:size]
    return b + b"\0" * (size - len(b))


def sortable_int(v, size):
    return (v + (1 << (8 * size - 1))).to_bytes(size, "big")


def sortable_double(v):
    b = bytearray(struct.pack(">d", v))
    if v >= 0:
        b[0] |= 0x80
    else:
        b = bytearray(x ^ 0xFF for x in b)
    return bytes(b)


def header(num_records, blocks, record_size, block_kib):
    h = bytearray(0x800)
    struct.pack_into("<HHBBIHHHHH", h, 0, record_size, 0x800, 2, block_kib, num_records,
                     blocks, blocks, 1 if blocks else 0, blocks, 12)
    struct.pack_into("<hh", h, 0x21, len(FIELDS), 0)
    struct.pack_into("<I", h, 0x25, 0xFF00FF00)
    h[0x29] = 0xD0  # language driver 'iceland'
    h[0x39] = 12    # Paradox 7
    struct.pack_into("<H", h, 0x3A, blocks)
    h[0x3E:0x40] = b"\x1f\x0f"
    h[0x56] = 0x20
    struct.pack_into("<HHI", h, 0x58, 0x010C, 0x010C, 0)
    struct.pack_into("<IH", h, 0x60, 0, len(FIELDS) + 1)  # no time stamp: same bytes every run
    pos = 0x78
    for _, t, s in FIELDS:
        h[pos] = t
        h[pos + 1] = s
        pos += 2
    pos += 4 + 4 * len(FIELDS)  # table-name pointer, field-name pointers
    name = b"folk.db"
    h[pos:pos + len(name)] = name
    pos += 261
    for n, _, _ in FIELDS:
        b = n.encode(CODEPAGE) + b"\0"
        h[pos:pos + len(b)] = b
        pos += len(b)
    struct.pack_into("<H", h, 0x66, pos - 0x58)
    for i in range(len(FIELDS)):
        struct.pack_into("<H", h, pos, i + 1)
        pos += 2
    struct.pack_into("<H", h, 0x6A, 861)
    h[0x6C] = 1
    h[0x6D] = 1
    struct.pack_into("<H", h, 0x6E, pos - 0x58)
    sort_name = b"iceland\0"
    h[pos:pos + len(sort_name)] = sort_name
    pos += len(sort_name)
    struct.pack_into("<H", h, 0x51, pos)
    return bytes(h)


def records(n, rng):
    for i in range(n):
        first = rng.choice(FIRST)
        last = rng.choice(LAST)
        zip_code, town = rng.choice(TOWNS)
        born = rng.randrange(-18000, 19000)  # 1920 .. 2022
        salary = round(rng.uniform(150000, 2500000), 2)
        kt = "%010d" % rng.randrange(10 ** 10)
        yield b"".join((
            alpha(kt, 10),
            alpha(first + " " + last, 30),
            alpha("%s %d" % (rng.choice(STREETS), rng.randrange(1, 120)), 30),
            sortable_int(zip_code, 2),
            alpha(town, 20),
            sortable_int(born + DAY_OF_1970, 4),
            sortable_double(salary),
            b"\x81" if rng.random() < 0.7 else b"\x80",
            sortable_int(i + 1, 4),
        ))


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    block_kib = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    record_size = sum(s for _, _, s in FIELDS)
    block_size = block_kib * 1024
    per_block = (block_size - 6) // record_size
    blocks = (n + per_block - 1) // per_block
    if blocks > 65535:
        sys.exit("too many blocks for a Paradox table; use larger blocks")
    rng = random.Random(861)
    with open(out, "wb") as f:
        f.write(header(n, blocks, record_size, block_kib))
        it = records(n, rng)
        for b in range(1, blocks + 1):
            recs = [r for _, r in zip(range(per_block), it)]
            body = b"".join(recs)
            nxt = b + 1 if b < blocks else 0
            head = struct.pack("<HHh", nxt, b - 1, (len(recs) - 1) * record_size)
            f.write(head + body + b"\0" * (block_size - 6 - len(body)))


if __name__ == "__main__":
    main()
