#!/usr/bin/env python3
"""Writes the CSV fixtures of the text tests, deterministically, and the records Python's csv module reads from
them. Run it from this folder when a fixture has to change; the tests read the files it wrote, not the script.

- semicolon_decimal_comma.csv: a price list as spreadsheet programs in decimal-comma countries write it: `;`
  between fields, CR LF line ends, numbers with a decimal comma and no grouping, quoted text holding `;` and `"`.
  Row i (from 1) holds the item `Artikel i`, the price i * 1.25 and the amount i * 0.5 - 100.
- stray_quote.csv: an airports-like table of 400 records in which one field on line 40 was typed as `12"`.
- stray_quote.expected: the records csv.reader gives for it, one a line, fields joined by a tab, with backslash,
  tab, CR and LF in fields written as \\\\, \\t, \\r and \\n.
"""
import csv
import io


def semicolon_file():
    out = io.StringIO(newline="")
    writer = csv.writer(out, delimiter=";", lineterminator="\r\n")
    writer.writerow(["Artikel", "Preis", "Menge", "Notiz"])
    for i in range(1, 301):
        price = f"{i * 1.25:.2f}".replace(".", ",")
        amount = f"{i * 0.5 - 100:.1f}".replace(".", ",")
        note = ["", "gut; billig", 'Größe "M"', "Lager 3"][i % 4]
        writer.writerow([f"Artikel {i}", price, amount, note])
    return out.getvalue()


def stray_quote_file():
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(["id", "ident", "type", "name", "elevation_ft", "continent", "municipality", "coordinates"])
    for i in range(1, 401):
        elevation = str((i * 37) % 9000)
        name = f"Field {i}" if i % 5 else f"Field {i}, North"
        writer.writerow([str(i), f"K{i:03d}", ["small_airport", "heliport", "closed"][i % 3], name, elevation,
                         "NA", f"Town {i % 17}", f"{-120 + i / 10:.4f}, {30 + i / 20:.4f}"])
    lines = out.getvalue().split("\r\n")
    # Line 40 (record 39): its elevation typed with an inch mark.
    fields = lines[39].split(",")
    fields[4] = '12"'
    lines[39] = ",".join(fields)
    return "\r\n".join(lines)


def escape(field):
    return field.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def main():
    with open("semicolon_decimal_comma.csv", "w", encoding="utf-8", newline="") as f:
        f.write(semicolon_file())
    text = stray_quote_file()
    with open("stray_quote.csv", "w", encoding="utf-8", newline="") as f:
        f.write(text)
    with open("stray_quote.expected", "w", encoding="utf-8", newline="") as f:
        for record in csv.reader(io.StringIO(text, newline="")):
            f.write("\t".join(escape(field) for field in record) + "\n")


if __name__ == "__main__":
    main()
