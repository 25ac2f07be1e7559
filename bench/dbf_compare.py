#!/usr/bin/python3
"""Runs dbf_bench and Debian's python3-dbfread over the same generated
1,000,000-record FoxPro table with a memo field, and prints both.

Usage: /usr/bin/python3 bench/dbf_compare.py BUILD_DIR/bench/dbf_bench
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time


def main():
    bench = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="gavrix-dbf-compare-") as work:
        env = dict(os.environ, GAVRIX_DBF_BENCH_DIR=work)
        out = subprocess.run([bench, "--benchmark_filter=DbfScan/1000000", "--benchmark_format=json"],
                             env=env, check=True, capture_output=True, text=True).stdout
        ours = json.loads(out)["benchmarks"][0]
        if ours.get("error_occurred"):
            sys.exit("dbf_bench failed: " + ours.get("error_message", ""))
        table = os.path.join(work, "bench1000000.dbf")
        size = os.path.getsize(table) + os.path.getsize(table[:-4] + ".fpt")

        import dbfread  # Debian: python3-dbfread
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
        count = ids = 0
        for record in dbfread.DBF(table, load=False, encoding="cp1252"):
            count += 1
            ids += record["ID"]
            _ = record["NOTE"]
        seconds = time.perf_counter() - start
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        if count != 1_000_000 or ids != 1_000_000 * 1_000_001 // 2:
            sys.exit("dbfread read %d records" % count)

    ours_rate = ours["records/s"]
    theirs_rate = count / seconds
    print("%-22s %14s %10s %14s" % ("reader", "records/s", "MB/s", "peak RSS MB"))
    print("%-22s %14.0f %10.1f %14.1f" % ("gavrix dbf reader", ours_rate, ours["MB/s"], ours["peak_rss_MB"]))
    print("%-22s %14.0f %10.1f %14.1f" % ("python3-dbfread", theirs_rate, size / seconds / 1e6, peak / 1024.0))
    print("speed-up: %.1fx (python peak before reading: %.1f MB)" % (ours_rate / theirs_rate, before / 1024.0))


if __name__ == "__main__":
    main()
