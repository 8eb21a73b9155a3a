#!/usr/bin/env python3
"""The anchor of the writer benchmark: Python's csv.writer writing a table to a file.

Usage: text_writer_anchor.py DATA_FILE OUTPUT_FILE
Reads DATA_FILE with csv.reader into a list of rows first (not timed), then times csv.writer with
lineterminator='\\n' writing every row to OUTPUT_FILE, through to the disk (flush and fsync), as NQCSVWriter's
close() does. Prints the seconds.

Usage: text_writer_anchor.py DATA_FILE sniff REPEATS
Times csv.Sniffer's sniff() and has_header() over the first 64 KiB of DATA_FILE (as text), best of REPEATS.
Prints the seconds of one sniff and has_header together.
"""
import csv
import os
import sys
import time


def sniff(data, repeats):
    with open(data, encoding="utf-8", newline="") as f:
        sample = f.read(64 * 1024)
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        sniffer = csv.Sniffer()
        sniffer.sniff(sample, delimiters=",;\t|")
        sniffer.has_header(sample)
        best = min(best, time.perf_counter() - start)
    print(best)


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "sniff":
        sniff(sys.argv[1], int(sys.argv[3]))
        return
    data, output = sys.argv[1], sys.argv[2]
    with open(data, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    start = time.perf_counter()
    with open(output, "w", encoding="utf-8", newline="") as out:
        csv.writer(out, lineterminator="\n").writerows(rows)
        out.flush()
        os.fsync(out.fileno())
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
