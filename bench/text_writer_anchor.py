#!/usr/bin/env python3
"""The anchor of the writer benchmark: Python's csv.writer writing a table to a file.

Usage: text_writer_anchor.py DATA_FILE OUTPUT_FILE
Reads DATA_FILE with csv.reader into a list of rows first (not timed), then times csv.writer with
lineterminator='\\n' writing every row to OUTPUT_FILE, through to the disk (flush and fsync), as NQCSVWriter's
close() does. Prints the seconds.
"""
import csv
import os
import sys
import time


def main():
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
