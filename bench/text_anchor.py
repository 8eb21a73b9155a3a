#!/usr/bin/env python3
"""The anchor of the text benchmark: Python's csv module over the same data set.

Usage: text_anchor.py DATA_FILE REPEATS
Reads the UTF-8 file into one str first, then times, best of REPEATS (freeing happens outside the timing): csv.reader building the whole table (a list
of lists of str), and csv.writer with lineterminator='\\n' writing that table into one str. Prints one line:
reader_seconds writer_seconds rows fields

Usage: text_anchor.py DATA_FILE import
The importer end to end, file to numbers: opens the file, reads it record by record with csv.reader, and converts
the priority (int) and the amount and score (float) of every 13-field record, summing them. Prints one line:
seconds records sum
"""
import csv
import io
import sys
import time


def importer(path):
    start = time.perf_counter()
    records = 0
    total = 0.0
    with open(path, encoding="utf-8", newline="") as f:
        for row in csv.reader(f):
            if len(row) == 13:
                total += int(row[8]) + float(row[9]) + float(row[10])
                records += 1
    print(time.perf_counter() - start, records, total)


def main():
    if sys.argv[2] == "import":
        importer(sys.argv[1])
        return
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
