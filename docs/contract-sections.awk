# Doxygen's input filter for the headers (docs/Doxyfile): sets a class's labelled contract paragraphs off as
# sections. A /// paragraph that opens with "Ownership:", "Threading:", "Errors:", "Lifecycle:" or "Ordering:"
# becomes <dl class="section contract"><dt>label</dt><dd>paragraph</dd></dl>; the paragraph ends at the next
# blank /// line or at the end of the comment. Lines are neither added nor removed, so warnings keep their line
# numbers. Everything else passes through unchanged.
BEGIN { split("Ownership Threading Errors Lifecycle Ordering", labels, " ") }

function flush() {
  if (have) print held
  have = 0
}

{
  line = $0
  isText = line ~ /^[ \t]*\/\/\/[ \t]*[^ \t]/
  label = ""
  if (isText) {
    for (i = 1; i <= 5; i++) {
      if (line ~ ("^[ \t]*///[ \t]*" labels[i] ":")) {
        label = labels[i]
      }
    }
  }
  if (open && (!isText || label != "")) {
    held = held "</dd></dl>"
    open = 0
  }
  flush()
  if (label != "") {
    at = index(line, label ":")
    line = substr(line, 1, at - 1) "<dl class=\"section contract\"><dt>" label "</dt><dd>" substr(line, at + length(label) + 1)
    open = 1
  }
  held = line
  have = 1
}

END {
  if (open) held = held "</dd></dl>"
  flush()
}
