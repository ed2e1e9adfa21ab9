#!/usr/bin/python3
"""Writes one office document for the preview tests: office_documents.py FIXTURE OUT.

The documents come from a real writer (python3-docx); the hand-built ZIPs for broken and
hostile input are written with zipfile.
"""
import sys
import zipfile
import zlib

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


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


def docx_xml(body, declaration=""):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>{declaration}'
            f'<w:document xmlns:w="{W_NS}"><w:body>{body}</w:body></w:document>')


def write_zip(out, parts, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, body in parts.items():
            archive.writestr(name, body)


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
    # "Billion laughs": ten levels of ten references each.
    entities = '<!ENTITY lol0 "lol">' + "".join(
        f'<!ENTITY lol{i} "{("&lol%d;" % (i - 1)) * 10}">' for i in range(1, 10))
    declaration = f'<!DOCTYPE w:document [{entities}]>'
    body = '<w:p><w:r><w:t>before &lol9; after</w:t></w:r></w:p><w:p><w:r><w:t>next</w:t></w:r></w:p>'
    write_zip(out, {"word/document.xml": docx_xml(body, declaration)})


def docx_external(out, secret_path):
    declaration = f'<!DOCTYPE w:document [<!ENTITY xxe SYSTEM "file://{secret_path}">]>'
    body = '<w:p><w:r><w:t>see &xxe; here</w:t></w:r></w:p>'
    write_zip(out, {"word/document.xml": docx_xml(body, declaration)})


def docx_bomb(out, size=2 << 30):
    # One paragraph of `size` bytes of text, a few megabytes once deflated.
    head = docx_xml("<w:p><w:r><w:t>").split("<w:p>")[0] + "<w:p><w:r><w:t>"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        with archive.open("word/document.xml", "w", force_zip64=True) as part:
            part.write(head.encode())
            chunk = b"lorem ipsum " * (1 << 16)
            written = 0
            while written < size:
                part.write(chunk)
                written += len(chunk)
            part.write(b"</w:t></w:r></w:p></w:body></w:document>")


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
    data = bytearray(open(out, "rb").read())
    for signature, offset in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        at = data.find(signature)
        data[at + offset:at + offset + 2] = (9).to_bytes(2, "little")
    open(out, "wb").write(bytes(data))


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
