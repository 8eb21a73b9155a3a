#!/usr/bin/env python3
"""Fails on an include edge between the library's folders that the README's layout does not allow.

Usage: tools/check-layers.py [ROOT]   (ROOT: the source tree, by default this script's parent folder;
       tools/check.sh style runs it)

The README's "## Layout" section has a table of layers (| layer | folders |): a folder of the library
(TarnNqUtility/<folder>/, or a file at its top) may include its own files and those of lower layers. On top of that:
a family's internal/ folder is its own (no other folder includes it), and a public header (one that is installed:
not under platform/ or an internal/ folder) includes no platform/ or internal/ header. Tests, benchmarks, fuzzers and
examples may include what they need and are not read. The companions (TarnNqCommon, TarnNqDevTools) lie below the
whole library and include nothing of it.
"""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*<(TarnNqUtility|TarnNqCommon|TarnNqDevTools)/([^>]+)>', re.MULTILINE)
ROW = re.compile(r'^\|\s*(\d+)\s*\|(.*)\|\s*$')


def layers_from_readme(readme):
    """{folder or top-level file: layer} from the layer table of the README's Layout section."""
    text = readme.read_text(encoding="utf-8")
    start = text.find("\n## Layout\n")
    if start < 0:
        sys.exit(f"{readme}: no '## Layout' section")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    layers = {}
    for line in section.splitlines():
        match = ROW.match(line)
        if match:
            for name in re.findall(r"`([^`]+)`", match.group(2)):
                layers[name] = int(match.group(1))
    if not layers:
        sys.exit(f"{readme}: the Layout section has no layer table (| layer | folders |)")
    return layers


def unit_of(relative):
    """The layer unit of a path below TarnNqUtility/: its first folder, or the file itself at the top."""
    parts = Path(relative).parts
    return parts[0] if len(parts) > 1 else parts[0]


def is_internal(relative):
    parts = Path(relative).parts
    return "internal" in parts[:-1]


def problems(root):
    library = root / "TarnNqUtility"
    layers = layers_from_readme(root / "README.md")
    found = []
    for source in sorted(library.rglob("*")):
        if source.suffix not in (".h", ".cpp", ".inc") or not source.is_file():
            continue
        relative = source.relative_to(library)
        unit = unit_of(relative)
        if unit not in layers:
            found.append(f"TarnNqUtility/{relative}: its folder '{unit}' has no layer in the README's Layout table")
            continue
        public = unit not in ("platform", "internal") and not is_internal(relative) and source.suffix == ".h"
        for module, target in INCLUDE.findall(source.read_text(encoding="utf-8")):
            where = f"TarnNqUtility/{relative} includes <{module}/{target}>"
            if module != "TarnNqUtility":
                continue  # the companions lie below the whole library
            target_unit = unit_of(target)
            if target_unit == unit:
                continue
            if target_unit not in layers:
                found.append(f"{where}: '{target_unit}' has no layer in the README's Layout table")
            elif is_internal(target) and target_unit != "internal":
                found.append(f"{where}: another family's internal/ (shared primitives go in TarnNqUtility/internal/)")
            elif layers[target_unit] >= layers[unit]:
                found.append(f"{where}: layer {layers[unit]} may include lower layers only, and "
                             f"'{target_unit}' is layer {layers[target_unit]}")
            if public and (target_unit in ("platform", "internal") or is_internal(target)):
                found.append(f"{where}: a public header includes a header that is not installed")
    for source in sorted((root / "companions").rglob("*")):
        if source.suffix in (".h", ".cpp") and source.is_file():
            for module, target in INCLUDE.findall(source.read_text(encoding="utf-8")):
                if module == "TarnNqUtility":
                    found.append(f"{source.relative_to(root)} includes <TarnNqUtility/{target}>: the companions lie "
                                 "below the library")
    return found


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    found = problems(root)
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        print("-- layers: an include edge the README's Layout does not allow (change the table there first if the "
              "edge is meant)", file=sys.stderr)
        return 1
    print("-- layers: every include edge of the library is one the README's Layout allows")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
