#!/usr/bin/env python3
"""Fails when a public class of the API reference does not state its contract, or a public header has no page.

Usage: tools/check-contracts.py XML-DIR INCLUDE-DIR
       (tools/check.sh docs runs it over build/docs/xml and the staged headers after Doxygen)

Every documented public class and struct says "Ownership:", "Threading:" and "Errors:" in its description, as
labelled paragraphs (docs/README.md); a class that owns nothing or cannot fail says so. Every installed header
has a file page (a `/// @file` block) in its family's group (`@ingroup`, docs/families.dox), and every
namespace-scope class, function, enum and type is listed by its family's group (`@addtogroup` ... `@{` `@}`).
"""

import sys
import xml.etree.ElementTree as ET
from pathlib import Path

LABELS = ("Ownership", "Threading", "Errors")


def text_of(element):
    return "".join(element.itertext()) if element is not None else ""


def headers_without_page(xml, include):
    """Installed headers (relative to INCLUDE-DIR) that no group of the reference lists as a file."""
    grouped = set()
    for compound in ET.parse(xml / "index.xml").getroot().iter("compound"):
        if compound.get("kind") != "group":
            continue
        group = ET.parse(xml / f"{compound.get('refid')}.xml").getroot().find("compounddef")
        for inner in group.iter("innerfile"):
            location = ET.parse(xml / f"{inner.get('refid')}.xml").getroot().find("compounddef/location")
            if location is not None:
                grouped.add(location.get("file"))
    installed = {str(p.relative_to(include)) for p in include.rglob("*.h")}
    return sorted(installed - grouped)


def ungrouped_declarations(xml):
    """Namespace-scope classes, functions, enums and types that no family group lists (they would be reachable
    only through the namespace's pages)."""
    grouped = set()
    namespaces = []
    for compound in ET.parse(xml / "index.xml").getroot().iter("compound"):
        if compound.get("kind") == "group":
            group = ET.parse(xml / f"{compound.get('refid')}.xml").getroot().find("compounddef")
            grouped |= {inner.get("refid") for inner in group.iter("innerclass")}
        elif compound.get("kind") == "namespace":
            namespaces.append(compound.get("refid"))
    loose = []
    for refid in namespaces:
        namespace = ET.parse(xml / f"{refid}.xml").getroot().find("compounddef")
        for inner in namespace.iter("innerclass"):
            if inner.get("refid") not in grouped:
                loose.append(inner.text)
        for member in namespace.iter("memberdef"):
            # A member declared inside a group's @{ ... @} gets the group's id.
            if not member.get("id", "").startswith("group__"):
                loose.append(f"{namespace.findtext('compoundname')}::{member.findtext('name')}")
    return sorted(set(loose))


def main(xml, include):
    missing = []
    for compound in ET.parse(xml / "index.xml").getroot().iter("compound"):
        if compound.get("kind") not in ("class", "struct"):
            continue
        definition = ET.parse(xml / f"{compound.get('refid')}.xml").getroot().find("compounddef")
        if definition.get("prot") not in (None, "public"):
            continue
        description = definition.find("detaileddescription")
        text = text_of(definition.find("briefdescription")) + text_of(description)
        # A label opens a paragraph ("Ownership: ..."), or is the term of the section the reference's input filter
        # makes of that paragraph (docs/contract-sections.awk), or the title of a @par section.
        titles = set()
        if description is not None:
            for tag in ("term", "title"):
                titles |= {text_of(t).strip().rstrip(":") for t in description.iter(tag)}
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
    pageless = headers_without_page(xml, include)
    for header in pageless:
        print(f"{header}: no file page in a group (start it with /// @file, a line, and @ingroup <family>)",
              file=sys.stderr)
    if pageless:
        print(f"check-contracts: {len(pageless)} public header(s) without a file page in a group "
              "(docs/families.dox lists the groups)", file=sys.stderr)
    loose = ungrouped_declarations(xml)
    for name in loose:
        print(f"{name}: in no family group (declare it between the header's @addtogroup <family> @{{ and @}})",
              file=sys.stderr)
    if loose:
        print(f"check-contracts: {len(loose)} declaration(s) reachable only through their namespace", file=sys.stderr)
    return 1 if missing or pageless or loose else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(Path(sys.argv[1]), Path(sys.argv[2])))
