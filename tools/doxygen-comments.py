#!/usr/bin/env python3
"""Turns the plain // comments that document public declarations of a header into Doxygen /// comments.

Usage: tools/doxygen-comments.py HEADER...      (rewrites the files in place; review with git diff)

A block of whole-line // comments is converted when it stands inside a namespace, directly above a declaration
(the next line is neither blank, nor a preprocessor line, nor a closing brace, nor an access label) and outside
a private section. Comments above private members, the file's opening comment and trailing comments are left
as they are. What remains to do by hand is what `make docs` then reports: members without a comment, and the
Ownership:, Threading: and Errors: paragraphs of each class (docs/README.md).
"""

import re
import sys
from pathlib import Path

WHOLE_LINE_COMMENT = re.compile(r"^(\s*)//(?!/)(.*)$")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")
NAMESPACE_LEVEL_TYPE = re.compile(r"^(class|struct|union|enum|template)\b")


def convert(lines):
    out = list(lines)
    converted = 0
    inside_namespace = False
    access = "public"
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"^\s*namespace\b", line):
            inside_namespace = True
        match = ACCESS.match(line)
        if match:
            access = match.group(1)
        elif NAMESPACE_LEVEL_TYPE.match(line):
            access = "public"
        if not WHOLE_LINE_COMMENT.match(line):
            i += 1
            continue
        start = i
        while i < len(lines) and WHOLE_LINE_COMMENT.match(lines[i]):
            i += 1
        following = lines[i] if i < len(lines) else ""
        documents_declaration = (
            following.strip()
            and not following.lstrip().startswith(("#", "}"))
            and not ACCESS.match(following)
        )
        if inside_namespace and access != "private" and documents_declaration:
            for k in range(start, i):
                indent, text = WHOLE_LINE_COMMENT.match(lines[k]).groups()
                out[k] = f"{indent}///{text}"
            converted += 1
    return out, converted


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for name in sys.argv[1:]:
        path = Path(name)
        text = path.read_text()
        lines, converted = convert(text.split("\n"))
        path.write_text("\n".join(lines))
        print(f"{name}: {converted} comment block(s) now ///")


if __name__ == "__main__":
    main()
