#!/usr/bin/env python3
"""Builds the API reference (build/docs/html) from the headers that CMake installs, and checks it.

Usage: tools/build-docs.py            (what `make docs` and `tools/check.sh docs` run, from any directory)

1. Configures a bare build tree (build/docs/cmake: no tests, examples or benchmarks) with a CMake file-API
   query, and reads from the reply the install rules of HEADERS file sets: exactly the headers that
   `cmake --install` installs. Internal headers (the platform layer, helpers kept apart for testing) are not in
   a file set, so they never reach the reference; a family's new public header is picked up once it is in its
   folder's FILE_SET HEADERS list.
2. Runs Doxygen with docs/Doxyfile over those headers, README.md (the main page) and docs/*.dox.
3. Fails when Doxygen warned about anything in a public header (an undocumented class or member, a broken
   command); warnings about README.md are printed but do not fail.
4. Fails when a public class's description does not state its contract in labelled paragraphs: every class
   and struct says "Ownership:", "Threading:" and "Errors:" (a class that owns nothing or cannot fail says so).
"""

import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "docs"
CMAKE_TREE = OUT / "cmake"
WARNINGS = OUT / "doxygen-warnings.log"
CONTRACT_LABELS = ("Ownership:", "Threading:", "Errors:")


def fail(message):
    print(f"build-docs: {message}", file=sys.stderr)
    sys.exit(1)


def public_headers():
    """The installed headers (absolute paths) and the project version, from CMake's file-API reply."""
    query = CMAKE_TREE / ".cmake" / "api" / "v1" / "query"
    query.mkdir(parents=True, exist_ok=True)
    (query / "codemodel-v2").touch()
    (query / "cache-v2").touch()
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(CMAKE_TREE),
        "-DBUILD_TESTING=OFF", "-DTARNNQ_BUILD_TESTS=OFF", "-DTARNNQ_BUILD_EXAMPLES=OFF",
        "-DTARNNQ_BUILD_BENCHMARKS=OFF", "-DTARNNQ_BUILD_FUZZERS=OFF",
    ]
    result = subprocess.run(configure, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        print(result.stdout, file=sys.stderr)
        fail("configuring the header list failed (see above)")

    reply = CMAKE_TREE / ".cmake" / "api" / "v1" / "reply"
    index = json.loads(max(reply.glob("index-*.json")).read_text())
    objects = {o["kind"]: o["jsonFile"] for o in index["objects"]}
    codemodel = json.loads((reply / objects["codemodel"]).read_text())
    cache = json.loads((reply / objects["cache"]).read_text())
    version = next((e["value"] for e in cache["entries"] if e["name"] == "CMAKE_PROJECT_VERSION"), "")

    # The install rules of type fileSet are what `cmake --install` copies into include/.
    source_dir = Path(codemodel["paths"]["source"])
    headers = []
    for config in codemodel["configurations"]:
        for entry in config["directories"]:
            directory = json.loads((reply / entry["jsonFile"]).read_text())
            for installer in directory.get("installers", []):
                if installer["type"] == "fileSet" and installer.get("fileSetType") == "HEADERS":
                    for path in installer["paths"]:
                        source = Path(path["from"] if isinstance(path, dict) else path)
                        headers.append(source if source.is_absolute() else source_dir / source)
    headers = sorted(set(headers))
    if not headers:
        fail("CMake reported no public header file sets")
    return headers, version


def run_doxygen(headers, version):
    inputs = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.dox")), *headers]
    config = (ROOT / "docs" / "Doxyfile").read_text()
    config += "\nINPUT = " + " ".join(f'"{p}"' for p in inputs) + "\n"
    config += f'PROJECT_NUMBER = "{version}"\n'
    OUT.mkdir(parents=True, exist_ok=True)
    if WARNINGS.exists():
        WARNINGS.unlink()
    result = subprocess.run(["doxygen", "-"], input=config, cwd=ROOT, text=True)
    if result.returncode != 0:
        fail(f"doxygen exited with status {result.returncode}")


def read_warnings(headers):
    """Warnings grouped as (file, first line, continuation lines), split into public-header ones and others."""
    public = {str(h) for h in headers}
    entries = []
    if WARNINGS.exists():
        for line in WARNINGS.read_text().splitlines():
            match = re.match(r"^(/[^:]+):(\d+): ", line)
            if match or not entries:
                entries.append([match.group(1) if match else "", line])
            else:
                entries[-1].append(line)
    on_headers = [e for e in entries if e[0] in public]
    others = [e for e in entries if e[0] not in public]
    return on_headers, others


def text_of(element):
    return "".join(element.itertext()) if element is not None else ""


def classes_missing_contract(headers):
    """Every documented class or struct whose description lacks one of the contract labels."""
    xml = OUT / "xml"
    # Doxygen's locations are stripped to include paths (TarnNqCommon/NQString.h); show repository paths.
    def repository_path(stripped):
        return next((str(h.relative_to(ROOT)) for h in headers if str(h).endswith("/" + stripped)), stripped)

    missing = []
    for compound in ET.parse(xml / "index.xml").getroot().iter("compound"):
        if compound.get("kind") not in ("class", "struct"):
            continue
        definition = ET.parse(xml / f"{compound.get('refid')}.xml").getroot().find("compounddef")
        if definition.get("prot") not in (None, "public"):
            continue
        text = text_of(definition.find("briefdescription")) + text_of(definition.find("detaileddescription"))
        absent = [label for label in CONTRACT_LABELS if label not in text]
        if absent:
            location = definition.find("location")
            where = "?"
            if location is not None:
                where = f"{repository_path(location.get('file'))}:{location.get('line')}"
            missing.append(f"{where}: {definition.findtext('compoundname')} does not state {', '.join(absent)}")
    return missing


def main():
    headers, version = public_headers()
    print(f"-- API reference of {len(headers)} public headers, version {version}")
    run_doxygen(headers, version)
    on_headers, others = read_warnings(headers)
    for entry in others:
        print("note (not failing): " + "\n".join(entry[1:]))
    problems = 0
    if on_headers:
        problems += len(on_headers)
        print(f"\n{len(on_headers)} Doxygen warning(s) about public declarations:", file=sys.stderr)
        for entry in on_headers:
            print("\n".join(entry[1:]).replace(str(ROOT) + "/", ""), file=sys.stderr)
        print("Document each public class and member with a /// comment; docs/README.md shows the style.",
              file=sys.stderr)
    missing = classes_missing_contract(headers)
    if missing:
        problems += len(missing)
        print(f"\n{len(missing)} public class(es) without a full contract "
              f"(each states {', '.join(CONTRACT_LABELS)} in its description):", file=sys.stderr)
        for line in missing:
            print(line.replace(str(ROOT) + "/", ""), file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"-- API reference: {(OUT / 'html' / 'index.html').relative_to(ROOT)} (no warnings)")


if __name__ == "__main__":
    os.chdir(ROOT)
    main()
