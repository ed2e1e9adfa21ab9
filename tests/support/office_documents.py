#!/usr/bin/python3
"""Writes one office document for the preview tests: office_documents.py FIXTURE OUT.

The documents come from a real writer (python3-docx); the hand-built ZIPs for broken and
hostile input are written with zipfile.
"""
import sys
import zipfile

from zip_fixtures import docx_xml, laughs_entities, set_method, write_streamed_part, write_zip


def docx_basic(out):
    import docx
    document = docx.Document()
    document.add_paragraph("Hello")
    document.add_paragraph("   ")          # spaces only: not a paragraph
    document.add_paragraph()               # no runs: not a paragraph
    tabbed = document.add_paragraph()
    tabbed.add_run("Tab")
    tabbed.add_run().add_tab()
    tabbed.add_run("bed")
    document.add_paragraph("Fish & chips, caf\u00e9 \u20ac5")
    document.save(out)


def docx_broken(out):
    # The XML breaks off inside the third paragraph.
    xml = docx_xml('<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>'
                   '<w:p><w:r><w:t> Three and a half')
    write_zip(out, {"word/document.xml": xml[: xml.index(" and a half") + 11]})


def docx_entities(out):
    body = ('<w:p><w:r><w:t>a &amp; b &#233;&#x20AC; &lt;x&gt;</w:t></w:r></w:p>'
            '<w:p><w:r><w:t/><w:t>after empty</w:t></w:r></w:p>'
            '<w:p><w:r><m:t xmlns:m="urn:math">x</m:t><w:delText>gone</w:delText>'
            '<w:instrText>PAGE</w:instrText></w:r></w:p>')
    write_zip(out, {"word/document.xml": docx_xml(body)})


def docx_laughs(out):
    declaration = f'<!DOCTYPE w:document [{laughs_entities()}]>'
    body = '<w:p><w:r><w:t>before &lol9; after</w:t></w:r></w:p><w:p><w:r><w:t>next</w:t></w:r></w:p>'
    write_zip(out, {"word/document.xml": docx_xml(body, declaration)})


def docx_external(out, secret_path):
    declaration = f'<!DOCTYPE w:document [<!ENTITY xxe SYSTEM "file://{secret_path}">]>'
    body = '<w:p><w:r><w:t>see &xxe; here</w:t></w:r></w:p>'
    write_zip(out, {"word/document.xml": docx_xml(body, declaration)})


def docx_bomb(out, size=2 << 30):
    # One paragraph of `size` bytes of text, a few megabytes once deflated.
    head, tail = docx_xml("<w:p><w:r><w:t>\0</w:t></w:r></w:p>").split("\0")
    write_streamed_part(out, "word/document.xml", head, tail, int(size))


def docx_utf16(out):
    xml = docx_xml("<w:p><w:r><w:t>wide</w:t></w:r></w:p>").replace("UTF-8", "UTF-16")
    write_zip(out, {"word/document.xml": xml.encode("utf-16")})


def zip_without_document(out):
    write_zip(out, {"xl/workbook.xml": "<workbook/>"})


def docx_bzip2(out):
    write_zip(out, {"word/document.xml": docx_xml("<w:p><w:r><w:t>packed</w:t></w:r></w:p>")},
              zipfile.ZIP_BZIP2)


def docx_deflate64(out):
    # A method the reader does not know: the entry's header says Deflate64 (9).
    write_zip(out, {"word/document.xml": docx_xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>")},
              zipfile.ZIP_STORED)
    set_method(out, "word/document.xml")


FIXTURES = {
    "docx-basic": docx_basic,
    "docx-broken": docx_broken,
    "docx-entities": docx_entities,
    "docx-laughs": docx_laughs,
    "docx-bomb": docx_bomb,
    "docx-utf16": docx_utf16,
    "docx-bzip2": docx_bzip2,
    "docx-deflate64": docx_deflate64,
    "zip-without-document": zip_without_document,
}

if __name__ == "__main__":
    name, out, *extra = sys.argv[1:]
    if name == "docx-external":
        docx_external(out, *extra)
    else:
        FIXTURES[name](out, *extra)
