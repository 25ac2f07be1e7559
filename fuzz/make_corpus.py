#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>.

usage: fuzz/make_corpus.py [BUILD_DIR]     (BUILD_DIR default: build-test)

Two kinds of seed:
  - hand-made files from the layouts documented in the readers' headers
    (dBASE/FoxPro tables of each kind, a .ndx, a .cdx, a Paradox .val,
    protocol messages);
  - the project's own sample tables (BUILD_DIR/samples/gavrix-samples) and
    the engine tables `BUILD_DIR/cli/gavrix transfer` makes of them, a few
    records each.
Every seed is a few KB. Inputs a fuzzer found (crash-*, finding-*) sit
beside the seeds in the same directories and are never written here: they
stay as regression tests of the replay (fuzz_corpus_<target>)."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def seed(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def u16(n):
    return struct.pack("<H", n)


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


def dbf_seed(name, tbl, companion=b""):
    # dbf_fuzz: u16 LE table length + table bytes + companion bytes.
    seed("dbf_fuzz", name, u16(len(tbl)) + tbl + companion)


def dbf_seeds():
    dbf_seed("dbase3", table(0x83, [("NAME", "C", 8, 0), ("N", "N", 5, 2), ("D", "D", 8, 0), ("L", "L", 1, 0), ("M", "M", 10, 0)],
                         [b" Ann      1.5020240229T         1", b"*Bob     -1.0019991231F          ", b" " * 33]),
         b"\0" * 512 + b"memo text\x1a\x1a")
    dbf_seed("dbase4", table(0x8B, [("M", "M", 10, 0), ("B", "B", 10, 0), ("F", "F", 8, 3)],
                         [b"          1         2   1.250", b"                     1,200.00"]),
         dbt4([b"hello", b"\x1a\x1f\0binary"]))
    props = bytearray(16 + 2 * 15)
    struct.pack_into("<HH", props, 0, 2, 16)
    for i, (field, kind, data) in enumerate([(1, 1, b"\x01"), (1, 2, b"\x80\0\0\x01")]):
        struct.pack_into("<HHB", props, 16 + i * 15, 1, field, kind)
        struct.pack_into("<HH", props, 16 + i * 15 + 11, len(props), len(data))
        props += data
    dbf_seed("dbase7", table(0x04, [("Long", "I", 4, 0), ("Dbl", "O", 8, 0), ("Ts", "@", 8, 0), ("Auto", "+", 4, 0)],
                         [b" \x80\0\0\x05\xc0\x04\0\0\0\0\0\0\x42\xcc\xaf\xc1\x11\x70\0\0\x80\0\0\x01"],
                         level7=True, extra=bytes(props)))
    dbf_seed("foxpro", table(0xF5, [("C", "C", 4, 0), ("M", "M", 10, 0)], [b" abcd         1"], ldid=0x03), fpt([b"fox memo"]))
    dbf_seed("vfp", table(0x30, [("I", "I", 4, 0), ("V", "V", 6, 0), ("Y", "Y", 8, 4), ("T", "T", 8, 0), ("M", "M", 4, 0),
                             ("_NullFlags", "0", 1, 0)],
                      [b" " + struct.pack("<i", -7) + b"ab\0\0\0\x02" + struct.pack("<q", 12345) +
                       struct.pack("<II", 2440588, 3600000) + struct.pack("<I", 8) + b"\x01",
                       b" " + b"\0" * 4 + b"abcdef" + b"\0" * 8 + b"\0" * 8 + b"\0" * 4 + b"\x02"],
                      flags=[0x02, 0x02, 0, 0, 0, 0x05], ldid=0x03), fpt([b"vfp memo"]))


def ndx(key, unique=False):
    # One key: 12 u16 key length, 22 u8 unique, 24 key expression.
    h = bytearray(512)
    struct.pack_into("<H", h, 12, 10)
    h[22] = 1 if unique else 0
    h[24:24 + len(key)] = key
    return bytes(h)


def cdx(tags):
    # The file header's tag tree: one root leaf at 1024 whose keys are the tag
    # names (10 bytes, trailing blanks packed away) and whose record numbers
    # are the offsets of the tag headers (1024 bytes each, from 1536).
    h = bytearray(1024)
    struct.pack_into("<IH", h, 0, 1024, 0)
    struct.pack_into("<H", h, 12, 10)
    h[14] = 0x60
    node = bytearray(512)
    struct.pack_into("<HHII", node, 0, 3, len(tags), 0xFFFFFFFF, 0xFFFFFFFF)
    struct.pack_into("<I", node, 14, 0xFFFF)
    node[18], node[19], node[20], node[21], node[23] = 0x0F, 0x0F, 16, 4, 3
    end = 512
    headers = b""
    for i, (name, key, descending) in enumerate(sorted(tags)):
        offset = 1536 + 1024 * i
        v = offset | (10 - len(name)) << 20
        node[24 + 3 * i:27 + 3 * i] = struct.pack("<I", v)[:3]
        end -= len(name)
        node[end:end + len(name)] = name
        th = bytearray(1024)
        struct.pack_into("<H", th, 12, 10)
        th[14] = 0x60
        struct.pack_into("<H", th, 502, 1 if descending else 0)
        struct.pack_into("<H", th, 510, len(key) + 1)
        th[512:512 + len(key)] = key
        headers += bytes(th)
    return bytes(h) + bytes(node) + headers


def orders_val():
    # Validity checks for the sample orders table (fields OrderNo long,
    # CustNo long, Amount money, Ordered timestamp, Shipped logical, Remark
    # alpha 40): OrderNo required with minimum, maximum and default, Remark
    # with a lookup table and a picture, and a check on a field the table
    # lacks.
    fields = [(b"OrderNo", 0x04, 4), (b"CustNo", 0x04, 4), (b"Amount", 0x05, 8), (b"Ordered", 0x15, 8),
              (b"Shipped", 0x09, 1), (b"Remark", 0x01, 40), (b"Gone", 0x04, 4)]

    def entry(index, required=0, lookup=None, values=(None, None, None, None), picture=None, kind=0):
        e = bytearray(28)
        e[0], e[2], e[3] = index, required, kind
        tail = b""
        if lookup is not None:
            struct.pack_into("<I", e, 4, 0x1000)
            tail += lookup.ljust(80, b"\0")
        for k, v in enumerate(values):
            if v is not None:
                struct.pack_into("<I", e, 8 + 4 * k, 0x2000 + k)
                tail += v
        if picture is not None:
            e[1] = len(picture) + 1
            struct.pack_into("<I", e, 24, 0x3000)
            tail += picture + b"\0"
        return bytes(e) + tail

    def long(n):
        return struct.pack(">I", (n & 0xFFFFFFFF) ^ 0x80000000)

    entries = (entry(0, 1, values=(long(1), long(99999), None, long(100))) +
               entry(5, 0, lookup=b"customers.db", picture=b"*!", kind=1) + entry(6, 1))
    head = bytearray(0x35)
    head[1], head[2] = 0x09, 3
    struct.pack_into("<H", head, 7, len(fields) + 1)
    footer = u16(len(fields)) + b"\0" * 4 + b"".join(u16(i + 1) for i in range(len(fields)))
    footer += b"".join(bytes([t, n]) for _, t, n in fields) + b"ORDERS".ljust(79, b"\0")
    footer += b"".join(name + b"\0" for name, _, _ in fields)
    struct.pack_into("<I", head, 9, len(head) + len(entries))
    return bytes(head) + entries + footer


def message(code, items, compress=False):
    # A protocol message (remote/wire_message.h): digest, length, compression
    # code, code, payload length, payload items, zero padding to 8.
    payload = b"".join(struct.pack("<i", len(i)) + i for i in items)
    if compress:
        payload = zlib.compress(payload)
    length = (27 + len(payload) + 7) // 8 * 8
    m = b"\0" * 16 + struct.pack("<IBHI", length, 6 if compress else 0, code, len(payload)) + payload
    return m + b"\0" * (length - len(m))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sample_seeds(build):
    tmp = tempfile.mkdtemp(prefix="gavrix-corpus-")
    src, bench, dest = (os.path.join(tmp, d) for d in ("src", "bench", "dest"))
    subprocess.run([os.path.join(build, "samples", "gavrix-samples"), src, "3"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "samples", "gavrix-samples"), "--bench", bench, "3"], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(dest)
    for table in ("customers.dbf", "orders.db"):
        subprocess.run([os.path.join(build, "cli", "gavrix"), "transfer", "--source-dir", src, "--table", table,
                        "--dest-dir", dest, "--overwrite"], check=True, stdout=subprocess.DEVNULL)

    dbf_seed("customers", read(os.path.join(src, "customers.dbf")), read(os.path.join(src, "customers.dbt")))
    dbf_seed("bench", read(os.path.join(bench, "bench.dbf")), read(os.path.join(bench, "bench.dbt")))
    seed("dbf_index_fuzz", "bench_mdx", b"\0" + read(os.path.join(bench, "bench.mdx")))

    orders = read(os.path.join(src, "orders.db"))
    val = orders_val()
    seed("paradox_fuzz", "orders", u16(0) + u16(0) + orders)
    seed("paradox_fuzz", "orders_val", u16(0) + u16(len(val)) + val + orders)
    seed("val_fuzz", "orders", val)

    # table_fuzz: u16 data length, u16 index length, data, index, BLOB file.
    for table in ("customers", "orders"):
        parts = []
        for ext in (".dat", ".idx", ".blb"):
            path = os.path.join(dest, table + ext)
            parts.append(read(path) if os.path.exists(path) else b"")
        seed("table_fuzz", table, u16(len(parts[0])) + u16(len(parts[1])) + b"".join(parts))
        if parts[1]:
            # index_fuzz: options (page size 1024 << n, header kept), the
            # definition of slot 1 (one field, field 1), the 512-byte header
            # and the pages.
            idx = parts[1]
            pages = struct.unpack_from("<I", idx, 29)[0] - 1
            page_size = (len(idx) - 25088) // max(pages, 1)
            n = max(0, page_size.bit_length() - 11)
            seed("index_fuzz", table, bytes([n, 0, 0, 0, 0]) + idx[:512] + idx[25088:])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-test"))
    dbf_seeds()
    seed("dbf_index_fuzz", "ndx", b"\2" + ndx(b"UPPER(CUSTOMER_NAME)", unique=True))
    seed("dbf_index_fuzz", "cdx", b"\1" + cdx([(b"ID", b"ID", False), (b"CITY", b"CITY+NAME", True)]))
    # wire_fuzz: byte 0 bit 0 deciphers first; then one reply.
    seed("wire_fuzz", "ok_items", b"\0" + message(0, [b"\1\0\0\0", b"Customers", b""]))
    seed("wire_fuzz", "error_reply", b"\0" + message(8708, [b"user", b"Main", b"orders", b"Amount", b"", b"damaged",
                                                            b"", b"", b"\3\0\0\0", b"\7\0\0\0"]))
    seed("wire_fuzz", "compressed", b"\0" + message(0, [b"x" * 200, b"\0" * 64], compress=True))
    sample_seeds(build)


main()
