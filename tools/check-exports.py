#!/usr/bin/env python3
"""Fails when a shared library of the kit exports something that is not public API.

Usage: tools/check-exports.py NM LIBRARY...
       (the CTest test exports.<library> of every Linux build runs it over the libraries just built)

The public API lives in the namespace Tarnwick::Vistrelle::Foundation itself: its classes and free functions. A
namespace nested in it (an internal one) or an anonymous namespace never is, and neither is a testing seam (a
name with "ForTesting"): the test programs that need them link the library's internal copy instead. So any
dynamic symbol the library defines that names one of those is an error. Symbols of the standard library's
templates that the library instantiates are not ours to judge and pass.
"""

import re
import subprocess
import sys

OURS = "Tarnwick::Vistrelle::Foundation::"
# A nested namespace: the public API has none, and its classes start with a capital letter (NQ..., INQ...).
NESTED = re.compile(re.escape(OURS) + r"(\(anonymous namespace\)|[a-z_][A-Za-z0-9_]*)::")


def exported(nm, library):
    """The demangled names of the dynamic symbols that `library` defines."""
    out = subprocess.run([nm, "-D", "--defined-only", "-C", library], check=True, capture_output=True, text=True)
    names = []
    for line in out.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            names.append(parts[2])
    return names


def not_public(name):
    return "ForTesting" in name or NESTED.search(name) is not None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    nm, libraries = argv[1], argv[2:]
    failed = False
    for library in libraries:
        names = exported(nm, library)
        if not names:
            print(f"{library}: exports nothing (not a shared library, or nm cannot read it)", file=sys.stderr)
            failed = True
            continue
        bad = sorted({n for n in names if not_public(n)})
        for name in bad:
            print(f"{library}: exports an internal symbol: {name}", file=sys.stderr)
        failed = failed or bool(bad)
        if not bad:
            print(f"{library}: {len(names)} exported symbols, none internal")
    if failed:
        print("Declare internal functions and testing seams without the export macro; tests that need them link "
              "TarnNqUtility_internal (tarnnq_add_test INTERNAL).", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
