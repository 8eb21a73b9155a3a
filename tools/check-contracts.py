#!/usr/bin/env python3
"""Fails when a public class of the API reference does not state its contract.

Usage: tools/check-contracts.py XML-DIR      (tools/check.sh docs runs it over build/docs/xml after Doxygen)

Every documented public class and struct says "Ownership:", "Threading:" and "Errors:" in its description, as
labelled paragraphs (docs/README.md); a class that owns nothing or cannot fail says so.
"""

import sys
import xml.etree.ElementTree as ET
from pathlib import Path

LABELS = ("Ownership", "Threading", "Errors")


def text_of(element):
    return "".join(element.itertext()) if element is not None else ""


def main(xml):
    missing = []
    for compound in ET.parse(xml / "index.xml").getroot().iter("compound"):
        if compound.get("kind") not in ("class", "struct"):
            continue
        definition = ET.parse(xml / f"{compound.get('refid')}.xml").getroot().find("compounddef")
        if definition.get("prot") not in (None, "public"):
            continue
        description = definition.find("detaileddescription")
        text = text_of(definition.find("briefdescription")) + text_of(description)
        # A label is either the start of a paragraph ("Ownership: ...") or the title of an @par section.
        titles = {text_of(t).strip().rstrip(":") for t in description.iter("title")} if description is not None else set()
        absent = [label for label in LABELS if label + ":" not in text and label not in titles]
        if absent:
            location = definition.find("location")
            where = f"{location.get('file')}:{location.get('line')}" if location is not None else "?"
            missing.append(f"{where}: {definition.findtext('compoundname')} does not state {', '.join(absent)}")
    for line in missing:
        print(line, file=sys.stderr)
    if missing:
        print(f"check-contracts: {len(missing)} public class(es) without a full contract (each states "
              f"{', '.join(l + ':' for l in LABELS)} in its description; docs/README.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(Path(sys.argv[1])))
