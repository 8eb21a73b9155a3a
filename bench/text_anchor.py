#!/usr/bin/env python3
"""The anchor of the text benchmark: Python's csv.reader and csv.writer over the same data set.

Usage: text_anchor.py DATA_FILE REPEATS
Reads the UTF-8 file into one str first, then times, best of REPEATS (freeing happens outside the timing): csv.reader building the whole table (a list
of lists of str), and csv.writer with lineterminator='\\n' writing that table into one str. Prints one line:
reader_seconds writer_seconds rows fields
"""
import csv
import io
import sys
import time


def main():
    path, repeats = sys.argv[1], int(sys.argv[2])
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    best_read = best_write = float("inf")
    table = []
    for _ in range(repeats):
        table = None  # the previous table is freed outside the timing, as the C++ side does
        start = time.perf_counter()
        table = list(csv.reader(io.StringIO(text, newline="")))
        best_read = min(best_read, time.perf_counter() - start)
    for _ in range(repeats):
        start = time.perf_counter()
        out = io.StringIO(newline="")
        csv.writer(out, lineterminator="\n").writerows(table)
        composed = out.getvalue()
        best_write = min(best_write, time.perf_counter() - start)
        del composed, out
    print(best_read, best_write, len(table), sum(len(r) for r in table))


if __name__ == "__main__":
    main()
