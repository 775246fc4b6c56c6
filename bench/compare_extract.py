#!/usr/bin/env python3
"""Times `fildor-bench extract` against its peers on the same files, in one run.

Text PDFs are compared with a `pdftotext` process (first two pages, as the program reads them);
scans (image-only PDFs) and pictures with the `tesseract` command on the same picture our
extraction recognises (a PDF page drawn at 144 dpi in grey; a picture file as it is), with the
same languages and one thread. Prints one JSON object per file and a table with the ratios
(ours / peer: below 1 means we are faster).

Usage: bench/compare_extract.py [--bench build/bench/fildor-bench] [--repeat N] [FILE...]
Without files it makes two samples in a temporary folder: a two-page German letter with a text
layer and a one-page A4 scan of it (300 dpi, no text layer).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

LANGUAGES = "deu"  # what the program's recognition engine uses


def pdf_bytes(objects):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def letter_pages():
    head = ["Stadtwerke Beispiel GmbH - Musterstraße 1 - 12345 Beispielstadt", "",
            "Frau Erika Mustermann", "Hauptstraße 5", "54321 Musterhausen", "",
            "Kundennummer: K-123456        Rechnungsnummer: 2025-0314        Datum: 14.03.2025", "",
            "Jahresabrechnung Strom 2024", "", "Sehr geehrte Frau Mustermann,", "",
            "wir übersenden Ihnen die Jahresabrechnung für den Zeitraum vom 01.01.2024 bis 31.12.2024.",
            "Der Zählerstand wurde am 31.12.2024 abgelesen und beträgt 12.345 kWh.", ""]
    body = ["Position %d: Arbeitspreis 245 kWh zu 0,3120 EUR/kWh, netto 76,44 EUR, MwSt. 19 %%" % (i + 1)
            for i in range(20)]
    ending = ["", "Gesamtbetrag: 1.119,00 EUR", "Der Betrag wird am 28.03.2025 von Ihrem Konto abgebucht.",
              "", "Mit freundlichen Grüßen", "Ihre Stadtwerke Beispiel"]
    return [head + body[:12], body[12:] + ending]


def text_pdf(pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"", 
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    kids = []
    for lines in pages:
        page_id = len(objects) + 1
        kids.append(b"%d 0 R" % page_id)
        content = b"BT /F1 10 Tf 14 TL 56 780 Td\n"
        for line in lines:
            escaped = line.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
            content += b"(" + escaped + b") Tj T*\n"
        content += b"ET"
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (page_id + 1))
        objects.append(stream(b"", content))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(pages)
    return pdf_bytes(objects)


def read_pgm(path):
    data = open(path, "rb").read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P5" and int(fields[3]) == 255, "expected an 8-bit PGM"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:position + 1 + width * height]


def image_pdf(width, height, grey):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
               b"/Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
               stream(b"", b"q 595 0 0 842 0 0 cm /Im0 Do Q"),
               stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                      b"/BitsPerComponent 8 /Filter /FlateDecode" % (width, height), zlib.compress(grey, 6))]
    return pdf_bytes(objects)


def make_samples(folder):
    letter = os.path.join(folder, "brief-textebene.pdf")
    with open(letter, "wb") as out:
        out.write(text_pdf(letter_pages()))
    base = os.path.join(folder, "scan-300dpi")
    subprocess.run(["pdftoppm", "-r", "300", "-gray", "-f", "1", "-l", "1", "-singlefile", letter, base], check=True)
    width, height, grey = read_pgm(base + ".pgm")
    os.remove(base + ".pgm")
    scan = os.path.join(folder, "scan-a4.pdf")
    with open(scan, "wb") as out:
        out.write(image_pdf(width, height, grey))
    return [letter, scan]


def timed(command, repeat, env=None):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bench", "fildor-bench"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="fildor-compare-") as folder:
        files = args.files or make_samples(folder)
        result = subprocess.run([args.bench, "extract", "--repeat", str(args.repeat)] + files,
                                check=True, capture_output=True, text=True)
        ours = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
        one_thread = dict(os.environ, OMP_THREAD_LIMIT="1")
        rows = []
        for entry in ours:
            path = entry["path"]
            if not entry["usedOCR"]:
                peer = "pdftotext"
                peer_ms = timed(["pdftotext", "-f", "1", "-l", "2", path, "-"], args.repeat)
            else:
                peer = "tesseract"
                picture = path
                if path.lower().endswith(".pdf"):
                    picture = os.path.join(folder, "page-144dpi")
                    subprocess.run(["pdftoppm", "-r", "144", "-gray", "-f", "1", "-l", "1", "-singlefile",
                                    path, picture], check=True)
                    picture += ".pgm"
                peer_ms = timed(["tesseract", picture, "-", "-l", LANGUAGES], args.repeat, one_thread)
            row = {"path": path, "usedOCR": entry["usedOCR"], "oursMs": round(entry["extractMs"], 2),
                   "peer": peer, "peerMs": round(peer_ms, 2), "ratio": round(entry["extractMs"] / peer_ms, 3)}
            rows.append(row)
            print(json.dumps(row, ensure_ascii=False))
        print("\n%-40s %-10s %10s %10s %7s" % ("file", "peer", "ours ms", "peer ms", "ratio"), file=sys.stderr)
        for row in rows:
            print("%-40s %-10s %10.1f %10.1f %7.3f" % (os.path.basename(row["path"])[:40], row["peer"],
                                                       row["oursMs"], row["peerMs"], row["ratio"]),
                  file=sys.stderr)


if __name__ == "__main__":
    main()
