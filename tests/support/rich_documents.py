#!/usr/bin/python3
"""Writes one document for the structured and presentation preview tests:
rich_documents.py FIXTURE OUT.

Word documents come from a real writer (python3-docx), presentations from LibreOffice
converting an OpenDocument presentation written by python3-odf; the hand-built ZIPs for unusual,
broken and hostile input are written with zipfile.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from zip_fixtures import W_NS, docx_xml, laughs_entities, set_method, write_streamed_part, write_zip

P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"


def docx_styled(out):
    import docx
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    def number(paragraph, num_id, level):
        num_pr = OxmlElement("w:numPr")
        for tag, value in (("w:ilvl", level), ("w:numId", num_id)):
            element = OxmlElement(tag)
            element.set(qn("w:val"), str(value))
            num_pr.append(element)
        paragraph._p.get_or_add_pPr().append(num_pr)

    document = docx.Document()
    document.add_heading("Report", 0)           # style Title
    document.add_heading("Scope", 1)            # style Heading1
    body = document.add_paragraph()
    body.add_run("Plain ")
    body.add_run("bold").bold = True
    body.add_run(" ")
    body.add_run("italic").italic = True
    body.add_run(" and ")
    body.add_run("under").underline = True
    off = body.add_run(" off")
    off.bold = False                             # written as <w:b w:val="0"/>
    number(document.add_paragraph("first point"), 1, 0)    # numbering 1: bullets
    number(document.add_paragraph("step one"), 5, 1)       # numbering 5: decimal
    document.add_paragraph("List Number style only", style="List Number")
    document.add_paragraph("   ")
    document.add_heading("Details", 3)
    document.save(out)


def docx_lists(out):
    numbering = (
        f'<w:numbering xmlns:w="{W_NS}">'
        '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>'
        '</w:abstractNum>'
        '<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>'
        '</w:abstractNum>'
        '<w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>'
        '<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>'
        '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
        '<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>'
        '<w:num w:numId="3"><w:abstractNumId w:val="2"/></w:num>'
        '<w:num w:numId="4"><w:abstractNumId w:val="9"/></w:num>'
        '<w:num w:numId="1"><w:abstractNumId w:val="1"/></w:num>'
        '</w:numbering>')

    def item(text, num_id, level=None, extra=""):
        ilvl = f'<w:ilvl w:val="{level}"/>' if level is not None else ""
        return (f'<w:p><w:pPr>{extra}<w:numPr>{ilvl}<w:numId w:val="{num_id}"/></w:numPr></w:pPr>'
                f'<w:r><w:t>{text}</w:t></w:r></w:p>')

    body = "".join([
        item("bullet", 1),
        item("decimal", 2, 2),
        item("mixed", 3),
        item("unrecorded abstract", 4),
        item("unknown instance", 7),
        item("zero id", 0),
        item("heading wins", 2, 0, '<w:pStyle w:val="heading 2"/>'),
        '<w:p><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:r><w:t>outline 0</w:t></w:r></w:p>',
        '<w:p><w:pPr><w:outlineLvl w:val="7"/></w:pPr><w:r><w:t>outline 7</w:t></w:r></w:p>',
        '<w:p><w:pPr><w:pStyle w:val="TOCHeading"/><w:rPr><w:b/></w:rPr></w:pPr>'
        '<w:r><w:t>mark bold</w:t></w:r></w:p>',
        '<w:p><w:r><w:rPr><w:b/></w:rPr></w:r><w:r><w:t>a</w:t></w:r>'
        '<w:r><w:rPr><w:u w:val="single"/></w:rPr><w:t xml:space="preserve">  </w:t></w:r>'
        '<w:r><w:rPr><w:u w:val="none"/><w:i w:val="false"/></w:rPr><w:t>b</w:t></w:r></w:p>',
    ])
    write_zip(out, {"word/document.xml": docx_xml(body), "word/numbering.xml": numbering})


def docx_lists_without_numbering(out):
    body = '<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>'
    write_zip(out, {"word/document.xml": docx_xml(body)})


def docx_budget(out):
    def para(text):
        return f'<w:p><w:r><w:t>{text}</w:t></w:r></w:p>'
    write_zip(out, {"word/document.xml": docx_xml(para("aaaaaa") + para("bbbbb") + para("c"))})


def docx_text_box(out):
    # A text box inside a paragraph: its inner paragraphs start over the outer one.
    body = ('<w:p><w:r><w:t>outer start</w:t></w:r><w:r><w:pict><w:txbxContent>'
            '<w:p><w:r><w:t>inner one</w:t></w:r></w:p><w:p><w:r><w:t>inner two</w:t></w:r></w:p>'
            '</w:txbxContent></w:pict></w:r><w:r><w:t>outer end</w:t></w:r></w:p>'
            '<w:p><w:r><w:t>after</w:t></w:r></w:p>')
    write_zip(out, {"word/document.xml": docx_xml(body)})


def docx_structure_broken(out):
    xml = docx_xml('<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t>lost')
    numbering = f'<w:numbering xmlns:w="{W_NS}"><w:num w:numId="1"><w:abstractNumId'
    write_zip(out, {"word/document.xml": xml[: xml.index("lost") + 4],
                    "word/numbering.xml": numbering})


def docx_structure_laughs(out):
    xml = docx_xml('<w:p><w:r><w:t>before</w:t></w:r></w:p>'
                   '<w:p><w:r><w:t>x &lol9; y</w:t></w:r></w:p>',
                   f"<!DOCTYPE w:document [{laughs_entities()}]>")
    write_zip(out, {"word/document.xml": xml})


def docx_structure_bomb(out, size=2 << 30):
    # One paragraph of `size` bytes, then one that would fit: the budget stops at the first.
    head, tail = docx_xml("<w:p><w:r><w:t>small</w:t></w:r></w:p><w:p><w:r><w:t>\0</w:t></w:r>"
                          "</w:p><w:p><w:r><w:t>tail</w:t></w:r></w:p>").split("\0")
    write_streamed_part(out, "word/document.xml", head, tail, int(size))


def slide_xml(shapes):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            f'<p:sld xmlns:a="{A_NS}" xmlns:p="{P_NS}"><p:cSld><p:spTree>{shapes}'
            f'</p:spTree></p:cSld></p:sld>')


def shape(paragraphs, placeholder=None):
    ph = f'<p:nvPr>{placeholder}</p:nvPr>' if placeholder else '<p:nvPr/>'
    body = "".join(paragraphs)
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="s"/><p:cNvSpPr/>{ph}</p:nvSpPr>'
            f'<p:txBody><a:bodyPr/>{body}</p:txBody></p:sp>')


def para(text, level=None):
    ppr = f'<a:pPr lvl="{level}"/>' if level is not None else ""
    return f'<a:p>{ppr}<a:r><a:t>{text}</a:t></a:r></a:p>'


def notes_xml(paragraphs):
    return (f'<p:notes xmlns:a="{A_NS}" xmlns:p="{P_NS}"><p:cSld><p:spTree>'
            f'{shape(paragraphs)}</p:spTree></p:cSld></p:notes>')


def pptx_written(out):
    # An OpenDocument presentation from python3-odf, turned into pptx by LibreOffice.
    from odf.draw import Frame, Page, TextBox
    from odf.opendocument import OpenDocumentPresentation
    from odf.presentation import Notes
    from odf.style import MasterPage, PageLayout, PageLayoutProperties
    from odf.text import List, ListItem, P

    document = OpenDocumentPresentation()
    layout = PageLayout(name="Layout")
    layout.addElement(PageLayoutProperties(pagewidth="28cm", pageheight="21cm"))
    document.automaticstyles.addElement(layout)
    master = MasterPage(name="Default", pagelayoutname=layout)
    document.masterstyles.addElement(master)

    def frame(parent, y, *content):
        box = TextBox()
        for element in content:
            box.addElement(element)
        f = Frame(width="20cm", height="4cm", x="2cm", y=y)
        f.addElement(box)
        parent.addElement(f)

    def outline(top, nested):
        inner = List()
        inner_item = ListItem()
        inner_item.addElement(P(text=nested))
        inner.addElement(inner_item)
        item = ListItem()
        item.addElement(P(text=top))
        item.addElement(inner)
        outer = List()
        outer.addElement(item)
        return outer

    slides = [("Quarterly review", None, None),
              ("Plan", outline("Grow", "Hire two"), "Budget first"),
              ("Fish & chips caf\u00e9", None, None)]
    for title, body, notes in slides:
        page = Page(masterpagename=master)
        frame(page, "1cm", P(text=title))
        if body is not None:
            frame(page, "6cm", body)
        if notes:
            notes_page = Notes()
            frame(notes_page, "6cm", P(text=notes))
            page.addElement(notes_page)
        document.presentation.addElement(page)
    folder = tempfile.mkdtemp()
    try:
        source = os.path.join(folder, "deck.odp")
        document.save(source)
        subprocess.run(["soffice", f"-env:UserInstallation=file://{folder}/profile", "--headless",
                        "--convert-to", "pptx", "--outdir", folder, source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=200)
        shutil.copyfile(os.path.join(folder, "deck.pptx"), out)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def pptx_shapes(out):
    title = '<p:ph type="title"/>'
    slide1 = slide_xml("".join([
        shape([], title),                                  # empty title: the next one counts
        shape([para("Real title")], title),
        shape([para("Lost title")], '<p:ph type="ctrTitle"/>'),
        shape([para("Sub"), para("line")], '<p:ph type="subTitle"/>'),
        shape([para("date")], '<p:ph type="dt"/>'),
        shape([para("footer")], '<p:ph type="ftr"/>'),
        shape([para("7")], '<p:ph type="sldNum" idx="12"/>'),
        shape([para("content", 2)], '<p:ph type="body" idx="1"/>'),
        shape([para("indexed", 300)], '<p:ph idx="2"/>'),
        shape([para("   "), '<a:p><a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>',
               '<a:p><a:r><a:t>&amp;&#233;</a:t></a:r><a:r><a:t/></a:r></a:p>']),
        '<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody>'
        '<a:p><a:r><a:t>table cell</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>'
        '</a:graphicData></a:graphic></p:graphicFrame>',
    ]))
    notes1 = notes_xml([para("CLICK TO ADD NOTES")])
    notes3 = notes_xml([para("Budget first"), para("3"), para("Click to add text here")])
    parts = {
        "ppt/slides/slide10.xml": slide_xml(shape([para("ten")])),
        "ppt/slides/slide2.xml": slide_xml(shape([para("two")])),
        "ppt/slides/slide01.xml": slide1,
        "ppt/slides/Slide4.xml": slide_xml(shape([para("capital")])),
        "ppt/slides/slide.xml": slide_xml(shape([para("no number")])),
        "ppt/slides/_rels/slide1.xml.rels": "<Relationships/>",
        "ppt/slides/slide3.xml": slide_xml(shape([para("three")])),
        "ppt/notesSlides/notesSlide1.xml": notes1,
        "ppt/notesSlides/notesSlide3.xml": notes3,
        "ppt/notesSlides/notesSlide2.xml": notes_xml([para("broken")])[:-30],
        "ppt/notesSlides/notesSlide10.xml": b"\xff\xfe not UTF-8",
    }
    write_zip(out, parts)


def pptx_count(out, count):
    write_zip(out, {f"ppt/slides/slide{n}.xml": slide_xml(shape([para(f"s{n}")]))
                    for n in range(1, int(count) + 1)})


def pptx_broken_slide(out):
    xml = slide_xml(shape([para("kept")]) + shape([para("lost")]))
    write_zip(out, {"ppt/slides/slide1.xml": xml[: xml.index("lost")]})


def pptx_deflate64_slide(out):
    # Slide 2 claims a method the reader does not know (Deflate64, 9).
    write_zip(out, {"ppt/slides/slide1.xml": slide_xml(shape([para("one")])),
                    "ppt/slides/slide2.xml": slide_xml(shape([para("two")]))}, zipfile.ZIP_STORED)
    set_method(out, "ppt/slides/slide2.xml")


def pptx_laughs(out):
    xml = slide_xml(shape([para("before")]) + shape([para("x &lol9; y")]))
    xml = xml.replace("?>", f"?><!DOCTYPE p:sld [{laughs_entities()}]>", 1)
    write_zip(out, {"ppt/slides/slide1.xml": xml})


def pptx_bomb(out, size=2 << 30):
    # Slide 1 holds `size` bytes of text in one paragraph, a few megabytes once deflated.
    head, tail = slide_xml("<p:sp><p:txBody><a:p><a:r><a:t>\0</a:t></a:r></a:p></p:txBody>"
                           "</p:sp>").split("\0")
    write_streamed_part(out, "ppt/slides/slide1.xml", head, tail, int(size))


FIXTURES = {
    "docx-styled": docx_styled,
    "docx-lists": docx_lists,
    "docx-lists-without-numbering": docx_lists_without_numbering,
    "docx-budget": docx_budget,
    "docx-text-box": docx_text_box,
    "docx-structure-broken": docx_structure_broken,
    "docx-structure-laughs": docx_structure_laughs,
    "docx-structure-bomb": docx_structure_bomb,
    "pptx-written": pptx_written,
    "pptx-shapes": pptx_shapes,
    "pptx-count": pptx_count,
    "pptx-broken-slide": pptx_broken_slide,
    "pptx-deflate64-slide": pptx_deflate64_slide,
    "pptx-laughs": pptx_laughs,
    "pptx-bomb": pptx_bomb,
}

if __name__ == "__main__":
    name, out, *extra = sys.argv[1:]
    FIXTURES[name](out, *extra)
