#!/usr/bin/env python3
"""Writes the CSV data set of the text benchmark: deterministic, so every run measures the same text.

Usage: text_data.py OUTPUT SIZE_IN_BYTES

A ticket-tracker export of 13 fields a row: identifiers, timestamps, names and addresses (some non-ASCII), numbers
of several forms, a subject line and a free-text description. About one field in ten needs quoting (a comma, a
double quote or a line break inside). Written with csv.writer and LF line ends, the common minimal-quoting form.
"""
import csv
import random
import sys

FIRST = ["Anna", "Ben", "Chloé", "David", "Elif", "Farid", "Grace", "Hiro", "Ines", "Jonas", "Kai", "Lena",
         "Mateo", "Nora", "Oskar", "Priya", "Quentin", "Rosa", "Søren", "Tomás", "Uma", "Viktor", "Wen", "Zoë",
         "Łukasz", "José", "Ayşe", "Björn", "Mei", "Oliver", "Sophie", "Liam", "Emma", "Noah", "Mia", "Lucas"]
LAST = ["Smith", "Müller", "García", "Rossi", "Nowak", "Dubois", "Jensen", "Novák", "Silva", "Kowalski", "Brown",
        "Nguyễn", "Yılmaz", "Ólafsdóttir", "Fischer", "Johansson", "Martin", "Taylor", "Wilson", "Schmidt",
        "Moreau", "Bianchi", "Lindqvist", "O'Brien", "Svensson", "Kim", "Lee", "Patel", "Khan", "Tanaka"]
LAST_ASCII = [x.lower() for x in LAST if x.isascii() and x.isalpha()]
COMPANIES = ["Northwind Traders", "Contoso Ltd", "Globex", "Initech", "Umbrella Logistics", "Stark Industries",
             "Wayne Enterprises", "Acme, Inc.", "Smith, Jones & Partners", "Blue Harbor Foods",
             "Müller & Söhne GmbH", "Hooli", "Vandelay Industries", "Soylent, Corp.", "Nakatomi Trading",
             "Pied Piper", "Gringotts Bank", "Oceanic Airlines", "Cyberdyne Systems", "Tyrell Corporation"]
STREETS = ["Main Street", "High Street", "Rue de la Paix", "Königstraße", "Via Roma", "Calle Mayor",
           "Baker Street", "Elm Avenue", "Ringvägen", "Ulica Długa", "Station Road", "Harbour Lane"]
CITIES = ["Berlin", "Paris", "Kraków", "Lisbon", "Zürich", "Malmö", "Leeds", "Porto", "Gent", "Brno", "Cork",
          "Turin", "Aarhus", "Sevilla", "İzmir", "Reykjavík"]
COUNTRIES = ["Germany", "France", "Poland", "Portugal", "Switzerland", "Sweden", "United Kingdom", "Belgium",
             "Czechia", "Ireland", "Italy", "Denmark", "Spain", "Türkiye", "Iceland", "Côte d'Ivoire"]
WORDS = ("the order arrived late and the invoice total does not match what was agreed with our account manager "
         "please check the shipping address and confirm the refund customer reports that the login page keeps "
         "timing out after the update we tried clearing the cache without success payment was taken twice "
         "from the card ticket escalated to second level support awaiting reply from warehouse team").split()
FOREIGN = ("die Lieferung kam zu spät und die Rechnung stimmt nicht überein bitte prüfen Sie die Rückerstattung "
           "la commande est arrivée en retard et le montant facturé ne correspond pas à ce qui était prévu "
           "zamówienie dotarło późno a faktura się nie zgadza proszę sprawdzić zwrot płatności "
           "注文 が 遅れて 届きました 請求 金額 が 違います 返金 を 確認 して ください").split()
ODD = ["café", "naïve", "€", "—", "über", "façade", "日本", "niño", "señor", "±", "Ω"]
STATUS_WORDS = ["Refund", "Login", "Invoice", "Delivery", "Account", "Password", "Upgrade", "Billing", "Export"]


def phrase(rng, low, high):
    vocabulary = FOREIGN if rng.random() < 0.2 else WORDS
    words = [rng.choice(vocabulary) for _ in range(rng.randint(low, high))]
    if rng.random() < 0.3:
        words[rng.randrange(len(words))] = rng.choice(ODD)
    return " ".join(words)


def row(rng, n):
    name = rng.choice(FIRST) + " " + rng.choice(LAST)
    email = "%s.%s%d@example.com" % (rng.choice("abcdefghijklmnoprstw"), rng.choice(LAST_ASCII), rng.randint(1, 99))
    created = "2026-%02d-%02dT%02d:%02d:%02dZ" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                                  rng.randint(0, 59), rng.randint(0, 59))
    updated = "2026-%02d-%02dT%02d:%02d:%02dZ" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                                  rng.randint(0, 59), rng.randint(0, 59))
    address = "%d %s" % (rng.randint(1, 250), rng.choice(STREETS))
    if rng.random() < 0.4:
        address += ", %s %d" % (rng.choice(["Apt", "Floor", "Unit"]), rng.randint(1, 40))
    address += " " + rng.choice(CITIES)
    score = rng.random() * 2 - 1
    score = ("%.3e" % score) if rng.random() < 0.1 else ("%.4f" % score)
    subject = rng.choice(STATUS_WORDS) + ": " + phrase(rng, 3, 7)
    if rng.random() < 0.3:
        subject = subject.replace(" ", ", ", 1)
    if rng.random() < 0.1:
        subject += ' "urgent"'
    description = phrase(rng, 10, 30).capitalize() + "."
    while rng.random() < 0.55:
        description += rng.choice([", ", ". ", "; "]) + phrase(rng, 3, 10)
    if rng.random() < 0.08:
        description += '\nCustomer wrote: "' + phrase(rng, 3, 8) + '"'
    return ["TCK-%07d" % n, created, updated, name, email, rng.choice(COMPANIES), address, rng.choice(COUNTRIES),
            str(rng.randint(1, 5)), "%.2f" % (rng.random() * 5000), score, subject, description]


def main():
    output, size = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261222)
    written = 0
    n = 0
    with open(output, "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        while written < size:
            fields = row(rng, n)
            writer.writerow(fields)
            written += sum(len(x.encode("utf-8")) for x in fields) + len(fields)  # close enough; quoting aside
            n += 1


if __name__ == "__main__":
    main()
