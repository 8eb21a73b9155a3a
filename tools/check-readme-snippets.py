#!/usr/bin/env python3
"""Checks that every C++ snippet of README.md is part of a program that CI builds and runs.

Usage: tools/check-readme-snippets.py [README]      (default: README.md at the repository root; tools/check.sh
       examples also runs it over each how-to page, docs/howto-*.md)

Every ```cpp block (also ```c++, ```cxx, ```cc) must be preceded, on the line right above its opening fence, by

    <!-- example: examples/snippets/<name>.cpp -->

and the block's lines must appear as one contiguous run of lines in that file, comparing lines with their
indentation and trailing spaces removed and skipping blank lines on both sides. The snippet file is a complete
program: examples/snippets/CMakeLists.txt builds each one and CTest runs it (label `example`). Exits 1 with one
message per fault, 0 when every block is found.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MARKER = re.compile(r"^\s*<!--\s*example:\s*(\S+)\s*-->\s*$")
SNIPPET_PATH = re.compile(r"^examples/snippets/[A-Za-z0-9_-]+\.cpp$")
CPP_FENCE = re.compile(r"^\s*```\s*(cpp|c\+\+|cxx|cc)\s*$", re.IGNORECASE)
ANY_FENCE = re.compile(r"^\s*```")


def significant(lines):
    """The non-blank lines, stripped, each with its 1-based number."""
    return [(number, line.strip()) for number, line in lines if line.strip()]


def find_run(needle, haystack):
    """Index in haystack where needle starts as a contiguous run, or None."""
    for start in range(len(haystack) - len(needle) + 1):
        if haystack[start : start + len(needle)] == needle:
            return start
    return None


def longest_prefix(needle, haystack):
    """How many leading lines of needle the best-matching place in haystack has."""
    best = 0
    for start in range(len(haystack)):
        n = 0
        while n < len(needle) and start + n < len(haystack) and haystack[start + n] == needle[n]:
            n += 1
        best = max(best, n)
    return best


def blocks(readme_lines):
    """Yields (opening line number, marker or None, [(number, line)...]) for every C++ block."""
    i = 0
    while i < len(readme_lines):
        line = readme_lines[i]
        if ANY_FENCE.match(line):
            is_cpp = bool(CPP_FENCE.match(line))
            opening = i + 1
            body = []
            i += 1
            while i < len(readme_lines) and not ANY_FENCE.match(readme_lines[i]):
                body.append((i + 1, readme_lines[i]))
                i += 1
            if is_cpp:
                above = readme_lines[opening - 2] if opening >= 2 else ""
                match = MARKER.match(above)
                yield opening, (match.group(1) if match else None), body
        i += 1


def check(readme):
    text = readme.read_text(encoding="utf-8")
    lines = text.splitlines()
    name = readme.name
    faults = []
    count = 0
    for opening, marker, body in blocks(lines):
        count += 1
        where = f"{name}:{opening}"
        if marker is None:
            faults.append(f"{where}: this cpp block has no marker on the line above it; add\n"
                          f"    <!-- example: examples/snippets/<name>.cpp -->\n"
                          f"  and put the block's lines into that program")
            continue
        if not SNIPPET_PATH.match(marker):
            faults.append(f"{where}: the marker names '{marker}'; it must be examples/snippets/<name>.cpp")
            continue
        source = ROOT / marker
        if not source.is_file():
            faults.append(f"{where}: the marker names {marker}, which does not exist")
            continue
        snippet = significant(body)
        if not snippet:
            faults.append(f"{where}: the cpp block is empty")
            continue
        program = [line for _, line in significant(enumerate(source.read_text(encoding="utf-8").splitlines(), 1))]
        wanted = [line for _, line in snippet]
        if find_run(wanted, program) is None:
            matched = longest_prefix(wanted, program)
            number, line = snippet[matched]
            detail = (f"the first {matched} line(s) match, then README line {number} does not follow in the file"
                      if matched else f"not even its first line (README line {number}) is in the file")
            faults.append(f"{where}: the cpp block is not one contiguous run of lines in {marker}: {detail}:\n"
                          f"    {line}")
    for number, line in enumerate(lines, 1):
        match = MARKER.match(line)
        if match and not (number < len(lines) and CPP_FENCE.match(lines[number])):
            faults.append(f"{name}:{number}: the marker for {match.group(1)} is not directly above a cpp block")
    return count, faults


def main():
    readme = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "README.md"
    count, faults = check(readme)
    if faults:
        for fault in faults:
            print(fault, file=sys.stderr)
        print(f"check-readme-snippets: {len(faults)} fault(s) in {readme.name}; every cpp block must be a "
              f"contiguous part of the examples/snippets program named above it", file=sys.stderr)
        return 1
    print(f"-- {readme.name}: all {count} cpp blocks are found in their example programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
