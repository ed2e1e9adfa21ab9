#!/usr/bin/python3
"""Writes the preview fixtures into the folder given as the only argument, each by a real
writer: PDF files by ReportLab, the Word document by python-docx, the workbook by openpyxl, the
picture by ImageMagick. The bad inputs are plain files: a PDF that is not one, a Markdown file
with scripts and script links, and a sparse 500 MB text file."""
import os
import subprocess
import sys

import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
import openpyxl
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def pdf(name, pages):
    c = canvas.Canvas(os.path.join(folder, name), pagesize=A4)
    for n in range(1, pages + 1):
        c.setFont("Helvetica-Bold", 36)
        c.drawString(72, 720, f"Quarterly report, page {n}")
        c.setFillColorRGB(0.1, 0.3, 0.8)
        c.rect(72, 400, 400, 200, fill=1)
        c.showPage()
    c.save()


pdf("report.pdf", 12)
pdf("single.pdf", 1)

document = docx.Document()
document.add_heading("Minutes of the meeting", level=1)
paragraph = document.add_paragraph("The budget was ")
paragraph.add_run("approved").bold = True
paragraph.add_run(" by everyone.")
# The numbering is written on the paragraphs, as word processors do: the preview reads only the
# properties written on each paragraph, not those it would inherit from its style.
for text in ("First point", "Second point"):
    item = document.add_paragraph(text, style="List Number")
    numbering = OxmlElement("w:numPr")
    for tag, value in (("w:ilvl", "0"), ("w:numId", "5")):  # 5: the template's decimal list
        element = OxmlElement(tag)
        element.set(qn("w:val"), value)
        numbering.append(element)
    item._p.get_or_add_pPr().append(numbering)
document.save(os.path.join(folder, "minutes.docx"))

book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Budget"
sheet.append(["Item", "Cost"])
sheet.append(["Paper", 12])
sheet.append(["Ink", 30])
book.save(os.path.join(folder, "budget.xlsx"))

with open(os.path.join(folder, "notes.md"), "w") as f:
    f.write(
        "# Release notes\n\n"
        "Plain **bold** text.\n\n"
        "<script>window.__ranScript = true</script>\n\n"
        '<img src="x" onerror="window.__ranScript = true">\n\n'
        "[click me](javascript:window.__ranScript=true) and [the site](https://example.org)\n"
    )

with open(os.path.join(folder, "parse.py"), "w") as f:
    f.write("def parse(line):\n    return [word for word in line.split() if word]\n")

with open(os.path.join(folder, "broken.pdf"), "w") as f:
    f.write("This is plain text, not a PDF document.\n")

with open(os.path.join(folder, "huge.txt"), "wb") as f:
    f.truncate(500 * 1024 * 1024)

subprocess.run(
    ["/usr/bin/convert", "-size", "320x200", "gradient:orange-purple", os.path.join(folder, "sunset.png")],
    check=True,
)
