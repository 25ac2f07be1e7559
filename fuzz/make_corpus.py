#!/usr/bin/env python3
"""Writes the seed corpus of dbf_fuzz: small hand-made tables of each kind
(dBASE III + .dbt, dBASE IV + .dbt, level 7 with properties, FoxPro + .fpt,
Visual FoxPro with _NullFlags and varchar), each as
u16 LE table length + table bytes + companion bytes."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "dbf")


def table(version, fields, records, level7=False, extra=b"", flags=None, ldid=0):
    prefix = 68 if level7 else 32
    size = 48 if level7 else 32
    header_len = prefix + len(fields) * size + 1 + len(extra)
    rec_len = 1 + sum(f[2] for f in fields)
    h = bytearray(header_len)
    h[0] = version
    h[1:4] = bytes([124, 1, 2])
    struct.pack_into("<IHH", h, 4, len(records), header_len, rec_len)
    h[29] = ldid
    if level7:
        h[32:40] = b"DB866RU0"
    for i, (name, typ, length, dec) in enumerate(fields):
        at = prefix + i * size
        h[at:at + len(name)] = name.encode()
        if level7:
            h[at + 32], h[at + 33], h[at + 34] = ord(typ), length, dec
        else:
            h[at + 11], h[at + 16], h[at + 17] = ord(typ), length, dec
            if flags:
                h[at + 18] = flags[i]
    h[prefix + len(fields) * size] = 0x0D
    h[prefix + len(fields) * size + 1:] = extra
    body = b"".join(records)
    assert all(len(r) == rec_len for r in records)
    return bytes(h) + body + b"\x1a"


def dbt4(memos, block=64):
    out = bytearray(block)
    struct.pack_into("<H", out, 20, block)
    for m in memos:
        b = b"\xff\xff\x08\x00" + struct.pack("<I", 8 + len(m)) + m
        b += b"\0" * (-len(b) % block)
        out += b
    struct.pack_into("<I", out, 0, len(out) // block)
    return bytes(out)


def fpt(memos, block=64):
    out = bytearray(512)
    struct.pack_into(">H", out, 6, block)
    out += b"\0" * (-len(out) % block)
    for m in memos:
        b = struct.pack(">II", 1, len(m)) + m
        b += b"\0" * (-len(b) % block)
        out += b
    struct.pack_into(">I", out, 0, len(out) // block)
    return bytes(out)


def seed(name, tbl, companion=b""):
    os.makedirs(HERE, exist_ok=True)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(struct.pack("<H", len(tbl)) + tbl + companion)


seed("dbase3", table(0x83, [("NAME", "C", 8, 0), ("N", "N", 5, 2), ("D", "D", 8, 0), ("L", "L", 1, 0), ("M", "M", 10, 0)],
                     [b" Ann      1.5020240229T         1", b"*Bob     -1.0019991231F          ", b" " * 33]),
     b"\0" * 512 + b"memo text\x1a\x1a")
seed("dbase4", table(0x8B, [("M", "M", 10, 0), ("B", "B", 10, 0), ("F", "F", 8, 3)],
                     [b"          1         2   1.250", b"                     1,200.00"]),
     dbt4([b"hello", b"\x1a\x1f\0binary"]))
props = bytearray(16 + 2 * 15)
struct.pack_into("<HH", props, 0, 2, 16)
for i, (field, kind, data) in enumerate([(1, 1, b"\x01"), (1, 2, b"\x80\0\0\x01")]):
    struct.pack_into("<HHB", props, 16 + i * 15, 1, field, kind)
    struct.pack_into("<HH", props, 16 + i * 15 + 11, len(props), len(data))
    props += data
seed("dbase7", table(0x04, [("Long", "I", 4, 0), ("Dbl", "O", 8, 0), ("Ts", "@", 8, 0), ("Auto", "+", 4, 0)],
                     [b" \x80\0\0\x05\xc0\x04\0\0\0\0\0\0\x42\xcc\xaf\xc1\x11\x70\0\0\x80\0\0\x01"],
                     level7=True, extra=bytes(props)))
seed("foxpro", table(0xF5, [("C", "C", 4, 0), ("M", "M", 10, 0)], [b" abcd         1"], ldid=0x03), fpt([b"fox memo"]))
seed("vfp", table(0x30, [("I", "I", 4, 0), ("V", "V", 6, 0), ("Y", "Y", 8, 4), ("T", "T", 8, 0), ("M", "M", 4, 0),
                         ("_NullFlags", "0", 1, 0)],
                  [b" " + struct.pack("<i", -7) + b"ab\0\0\0\x02" + struct.pack("<q", 12345) +
                   struct.pack("<II", 2440588, 3600000) + struct.pack("<I", 8) + b"\x01",
                   b" " + b"\0" * 4 + b"abcdef" + b"\0" * 8 + b"\0" * 8 + b"\0" * 4 + b"\x02"],
                  flags=[0x02, 0x02, 0, 0, 0, 0x05], ldid=0x03), fpt([b"vfp memo"]))
