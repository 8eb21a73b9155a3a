#!/usr/bin/env python3
"""Fails when a shared library of the kit exports something that is not public API.

Usage: tools/check-exports.py NM-OR-OBJDUMP LIBRARY...
       (the CTest test `exports` of every build runs it over the libraries just built: nm -D reads an ELF
       library's dynamic symbols; for a Windows DLL, objdump -p its export table, demangled with c++filt)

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


def exported(tool, library):
    """The demangled names of the symbols that `library` exports."""
    if library.lower().endswith(".dll"):
        out = subprocess.run([tool, "-p", library], check=True, capture_output=True, text=True).stdout
        table = out.split("[Ordinal/Name Pointer] Table", 1)
        mangled = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", table[1], re.MULTILINE) if len(table) == 2 else []
        demangled = subprocess.run(["c++filt"], input="\n".join(mangled), check=True, capture_output=True, text=True)
        return [name for name in demangled.stdout.splitlines() if name]
    out = subprocess.run([tool, "-D", "--defined-only", "-C", library], check=True, capture_output=True, text=True)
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
    tool, libraries = argv[1], argv[2:]
    failed = False
    for library in libraries:
        names = exported(tool, library)
        if not names:
            print(f"{library}: exports nothing (not a shared library, or the tool cannot read it)", file=sys.stderr)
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
