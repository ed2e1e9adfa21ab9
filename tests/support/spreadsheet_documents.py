#!/usr/bin/python3
"""Writes one workbook for the spreadsheet preview tests: spreadsheet_documents.py FIXTURE OUT.

Workbooks come from real writers (python3-openpyxl for xlsx, python3-xlwt for xls); the
hand-built packages for broken and hostile input are written with zipfile, and the xlsb
workbook is assembled record by record from the published binary format.
"""
import datetime
import struct
import sys
import zipfile

from zip_fixtures import laughs_entities, set_method

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def xlsx_basic(out):
    import openpyxl
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Fruit"
    sheet.append(["Name", "Amount", "When", "OK", "Note"])
    sheet.append(["apple", 3, datetime.datetime(2024, 1, 1, 12, 0, 0), True, "caf\u00e9 \u20ac"])
    sheet.append(["pear", 0.1, datetime.datetime(1900, 1, 1), False, None])
    sheet.append(["plum", -2.5, datetime.datetime(2023, 12, 31, 18, 30, 15), None, "apple"])
    sheet["E3"] = "#DIV/0!"
    sheet["E3"].data_type = "e"
    workbook.create_sheet("Second").append(["not shown"])
    workbook.save(out)


def xlsx_1904(out):
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904
    workbook = openpyxl.Workbook()
    workbook.epoch = CALENDAR_MAC_1904
    sheet = workbook.active
    sheet.append(["When"])
    sheet.append([datetime.datetime(2024, 1, 1, 12, 0, 0)])
    workbook.save(out)


def xlsx_offset(out):
    # The first value is in D4; nothing left of column D.
    import openpyxl
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet["D4"] = "head"
    sheet["E4"] = "second"
    sheet["D5"] = 1
    sheet["F6"] = 2
    workbook.save(out)


def xlsx_grid(out, rows="150", cols="30"):
    # rows × cols numbers, row * 1000 + column.
    import openpyxl
    workbook = openpyxl.Workbook(write_only=True)
    sheet = workbook.create_sheet("Grid")
    for r in range(int(rows)):
        sheet.append([r * 1000 + c for c in range(int(cols))])
    workbook.save(out)


def xlsx_empty(out):
    import openpyxl
    workbook = openpyxl.Workbook()
    workbook.active.title = "Blank"
    workbook.save(out)


def package(sheet_xml, declaration=""):
    """The parts of a minimal workbook around the given sheet XML."""
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheets><sheet name="Hand" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{REL_NS}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
    }
    sheet = f'<?xml version="1.0"?>{declaration}<worksheet xmlns="{MAIN_NS}">{sheet_xml}</worksheet>'
    return parts, sheet


def write_package(out, sheet_xml, strings_xml=None, sheet_method=zipfile.ZIP_DEFLATED,
                  declaration="", filler=None):
    parts, sheet = package(sheet_xml, declaration=declaration)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, body in parts.items():
            archive.writestr(name, body)
        archive.writestr("xl/worksheets/sheet1.xml", sheet, compress_type=sheet_method)
        if strings_xml is not None:
            archive.writestr("xl/sharedStrings.xml", strings_xml)
        if filler is not None:
            archive.writestr("xl/media/filler.bin", filler, compress_type=zipfile.ZIP_STORED)


def xlsx_declared_huge(out):
    # Declares the largest sheet there is and uses its two far corners.
    write_package(out, '<dimension ref="A1:XFD1048576"/><sheetData>'
                       '<row r="1"><c r="A1"><v>1</v></c></row>'
                       '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData>')


def xlsx_broken(out):
    # The XML breaks off inside the third row.
    xml = ('<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>one</t></is></c></row>'
           '<row r="2"><c r="A2"><v>2</v></c><c r="B2" t="b"><v>1</v></c></row>'
           '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><v>4')
    write_package(out, xml)


def xlsx_deflate64(out, size=None):
    # The sheet part says Deflate64 (9), a method the reader does not know; with a size, a
    # stored filler part makes the file exactly that long.
    sheet = '<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'
    write_package(out, sheet, sheet_method=zipfile.ZIP_STORED)
    if size is not None:
        filler = int(size) - len(open(out, "rb").read())
        write_package(out, sheet, sheet_method=zipfile.ZIP_STORED,
                      filler=b"\0" * (filler - len("xl/media/filler.bin") * 2 - 30 - 46))
    set_method(out, "xl/worksheets/sheet1.xml")


def xlsx_laughs(out):
    xml = ('<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>before</t></is></c></row>'
           '<row r="2"><c r="A2" t="inlineStr"><is><t>&lol9;</t></is></c></row></sheetData>')
    write_package(out, xml, declaration=f'<!DOCTYPE worksheet [{laughs_entities()}]>')


def xlsx_strings_bomb(out, count="10000000"):
    # A shared-strings part of some hundreds of megabytes, of which the sheet uses the first and
    # the last string.
    count = int(count)
    sheet = ('<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>'
             f'<c r="B1" t="s"><v>{count - 1}</v></c></row></sheetData>')
    parts, sheet_xml = package(sheet)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, body in parts.items():
            archive.writestr(name, body)
        archive.writestr("xl/worksheets/sheet1.xml", sheet_xml)
        with archive.open("xl/sharedStrings.xml", "w", force_zip64=True) as part:
            part.write(f'<sst xmlns="{MAIN_NS}"><si><t>first</t></si>'.encode())
            chunk = b"<si><t>filler</t></si>" * 100000
            for _ in range((count - 2) // 100000):
                part.write(chunk)
            part.write(b"<si><t>filler</t></si>" * ((count - 2) % 100000))
            part.write(b"<si><r><t>la</t></r><r><t>st</t></r><rPh><t>x</t></rPh></si></sst>")


def xls_basic(out):
    import xlwt
    book = xlwt.Workbook()
    sheet = book.add_sheet("Sheet A")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss")
    for c, text in enumerate(["Name", "Amount", "When"]):
        sheet.write(0, c, text)
    sheet.write(1, 0, "apple")
    sheet.write(1, 1, 3)
    sheet.write(1, 2, datetime.datetime(2024, 1, 1, 12, 0, 0), date)
    sheet.write(2, 0, "pear")
    sheet.write(2, 1, 0.1)
    sheet.write(2, 2, datetime.datetime(1900, 1, 1), date)
    book.add_sheet("Other").write(0, 0, "not shown")
    book.save(out)


def xls_kinds(out, date_1904="0"):
    # The cells that FreeXL reads otherwise: booleans, errors, a time of day and an elapsed time
    # of more than a day; beside them a date, a number without a format and whole numbers.
    import xlwt
    book = xlwt.Workbook()
    book.dates_1904 = date_1904 == "1"
    sheet = book.add_sheet("Kinds")
    for c, text in enumerate(["Kind", "Value", "Second"]):
        sheet.write(0, c, text)
    sheet.write(1, 0, "boolean")
    sheet.write(1, 1, True)
    sheet.write(1, 2, False)
    sheet.write(2, 0, "error")
    sheet.row(2).set_cell_error(1, 0x07)  # #DIV/0!
    sheet.row(2).set_cell_error(2, 0x2A)  # #N/A
    sheet.write(3, 0, "time")
    sheet.write(3, 1, datetime.time(18, 30, 15), xlwt.easyxf(num_format_str="hh:mm:ss"))
    sheet.write(3, 2, 1.5, xlwt.easyxf(num_format_str="[h]:mm:ss"))
    sheet.write(4, 0, "date")
    sheet.write(4, 1, datetime.date(2024, 1, 1), xlwt.easyxf(num_format_str="yyyy-mm-dd"))
    sheet.write(4, 2, 45292.5)
    sheet.write(5, 0, "number")
    sheet.write(5, 1, 3)
    sheet.write(5, 2, -2.5)
    book.save(out)


def xlsx_formulas(out):
    # Formulas without cached results, for LibreOffice to compute when it converts the workbook.
    import openpyxl
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Formulas"
    sheet.append(["text", "number", "boolean", "error", "time"])
    sheet.append(['=CONCATENATE("ab","cd")', "=6*7", "=1=1", "=1/0",
                  "=TIME(18,30,15)"])
    sheet["E2"].number_format = "hh:mm:ss"
    # Two dates side by side, which LibreOffice writes as one record of several numbers.
    sheet.append([datetime.datetime(2024, 1, 1), datetime.datetime(2024, 1, 2)])
    workbook.save(out)


def ods_repeated(out):
    # A table declaring 1,048,576 rows of 16,384 equal cells, in two repeated blocks.
    content = (
        '<?xml version="1.0"?><office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>'
        '<office:spreadsheet><table:table table:name="Repeated">'
        '<table:table-row><table:table-cell office:value-type="string"><text:p>head</text:p>'
        '</table:table-cell><table:table-cell table:number-columns-repeated="2"/>'
        '<table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p>'
        '</table:table-cell></table:table-row>'
        '<table:table-row table:number-rows-repeated="1048575">'
        '<table:table-cell table:number-columns-repeated="16384" office:value-type="boolean" '
        'office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell></table:table-row>'
        '</table:table><table:table table:name="Later"/></office:spreadsheet></office:body>'
        '</office:document-content>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                         compress_type=zipfile.ZIP_STORED)
        archive.writestr("content.xml", content)


def record(kind, body=b""):
    """One BIFF12 record: its type and size as 7-bit groups, then the body."""
    def groups(value, limit):
        out = bytearray()
        while True:
            byte = value & 0x7F
            value >>= 7
            out.append(byte | (0x80 if value else 0))
            if not value or len(out) == limit:
                return bytes(out)
    return groups(kind, 2) + groups(len(body), 4) + body


def wide(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def cell(col, style=0):
    return struct.pack("<II", col, style)


def rk_int(value):
    return struct.pack("<I", ((value << 2) | 2) & 0xFFFFFFFF)


def xlsb_basic(out, date_1904="0"):
    """A workbook of two sheets; the first holds every kind of cell that the reader knows."""
    workbook = (record(131) + record(153, struct.pack("<III", int(date_1904), 0, 0)) +
                record(143) +
                record(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Binary")) +
                record(156, struct.pack("<II", 0, 2) + wide("rId2") + wide("Later")) +
                record(144) + record(132))
    xf = lambda fmt: record(47, struct.pack("<HHHHHBBHB", 0, fmt, 0, 0, 0, 0, 0, 0, 0))
    styles = (record(278) + record(615) + record(44, struct.pack("<H", 164) + wide('yyyy\\-mm\\-dd')) +
              record(616) + record(617, struct.pack("<I", 3)) + xf(0) + xf(164) + xf(22) +
              record(618) + record(279))
    strings = (record(159, struct.pack("<II", 2, 2)) + record(19, b"\x00" + wide("shared one")) +
               record(19, b"\x00" + wide("caf\u00e9 \U0001F600")) + record(160))
    row = lambda r: record(0, struct.pack("<IIHHI", r, 0, 0, 0, 0))
    rows = [
        row(0), record(7, cell(0) + struct.pack("<I", 0)), record(6, cell(1) + wide("inline")),
        record(62, cell(2) + b"\x00" + wide("rich")), record(7, cell(3) + struct.pack("<I", 1)),
        row(1), record(2, cell(0) + rk_int(-7)), record(2, cell(1) + struct.pack("<I", 0x3FF00000 | 1)),
        record(5, cell(2) + struct.pack("<d", 0.1)), record(4, cell(3) + b"\x01"),
        row(2), record(5, cell(0, 1) + struct.pack("<d", 45292.5)),
        record(5, cell(1, 2) + struct.pack("<d", 0.75)), record(3, cell(2) + b"\x07"),
        record(1, cell(3)),
        row(4), record(9, cell(1) + struct.pack("<d", 42.0) + b"\x00\x00"),
        record(8, cell(2) + wide("formula text") + b"\x00\x00"),
        record(11, cell(3) + b"\x2A" + b"\x00\x00"), record(10, cell(0) + b"\x00" + b"\x00\x00"),
    ]
    sheet = (record(129) + record(148, struct.pack("<IIII", 0, 4, 0, 3)) + record(145) +
             b"".join(rows) + record(146) + record(130))
    later = record(129) + record(145) + row(0) + record(6, cell(0) + wide("not shown")) + record(146)
    rels = (f'<Relationships xmlns="{PKG_REL_NS}">'
            f'<Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="worksheets/sheet1.bin"/>'
            f'<Relationship Id="rId2" Type="{REL_NS}/worksheet" Target="worksheets/sheet2.bin"/>'
            f'<Relationship Id="rId3" Type="{REL_NS}/sharedStrings" Target="sharedStrings.bin"/>'
            f'<Relationship Id="rId4" Type="{REL_NS}/styles" Target="styles.bin"/></Relationships>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        archive.writestr("_rels/.rels", f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.bin"/></Relationships>')
        archive.writestr("xl/workbook.bin", workbook)
        archive.writestr("xl/_rels/workbook.bin.rels", rels)
        archive.writestr("xl/styles.bin", styles)
        archive.writestr("xl/sharedStrings.bin", strings)
        archive.writestr("xl/worksheets/sheet1.bin", sheet)
        archive.writestr("xl/worksheets/sheet2.bin", later)


FIXTURES = {
    "xlsx-basic": xlsx_basic,
    "xlsx-1904": xlsx_1904,
    "xlsx-offset": xlsx_offset,
    "xlsx-grid": xlsx_grid,
    "xlsx-empty": xlsx_empty,
    "xlsx-declared-huge": xlsx_declared_huge,
    "xlsx-broken": xlsx_broken,
    "xlsx-deflate64": xlsx_deflate64,
    "xlsx-laughs": xlsx_laughs,
    "xlsx-strings-bomb": xlsx_strings_bomb,
    "xls-basic": xls_basic,
    "xls-kinds": xls_kinds,
    "xlsx-formulas": xlsx_formulas,
    "ods-repeated": ods_repeated,
    "xlsb-basic": xlsb_basic,
}

if __name__ == "__main__":
    name, out, *extra = sys.argv[1:]
    FIXTURES[name](out, *extra)
