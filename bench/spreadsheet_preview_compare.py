#!/usr/bin/env python3
"""The streamed spreadsheet preview through the real executable against LibreOffice's headless
CSV export of the same sheet. Writes an xlsx workbook of about SIZE MiB (default 40: one sheet
of numbers and inline strings), times `soffice --headless --convert-to csv` on it (after a
warm-up run that creates LibreOffice's profile), then starts the executable headless in test
mode and times extract_spreadsheet_preview over its end-to-end bridge. Prints both times, their
ratio (the goal: at most 2) and the executable's peak resident set (the goal: under 100 MB).

Usage: spreadsheet_preview_compare.py EXECUTABLE [SIZE_MIB]"""
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_workbook(path, size_mib):
    """Rows of ten cells until the file holds about size_mib MiB."""
    rng = random.Random(7)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
        archive.writestr("_rels/.rels", f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        archive.writestr("xl/workbook.xml", f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
        archive.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG_REL_NS}"><Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        with archive.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet:
            sheet.write(f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}"><sheetData>'.encode())
            row = 0
            while archive.fp.tell() < size_mib * 1048576 - 65536:
                lines = []
                for _ in range(1000):
                    row += 1
                    cells = [f'<c r="A{row}"><v>{row}</v></c>']
                    for col in "BCDEFG":
                        cells.append(f'<c r="{col}{row}"><v>{rng.random() * 1e6:.6f}</v></c>')
                    for col in "HIJ":
                        cells.append(f'<c r="{col}{row}" t="inlineStr"><is><t>item {rng.randrange(1 << 30):x}</t></is></c>')
                    lines.append(f'<row r="{row}">{"".join(cells)}</row>')
                sheet.write("".join(lines).encode())
            sheet.write(b"</sheetData></worksheet>")
    return row


def libreoffice_csv_seconds(workbook, folder):
    profile = "file://" + os.path.join(folder, "profile")
    command = ["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "csv",
               "--outdir", os.path.join(folder, "csv")]
    warm = os.path.join(folder, "warm.xlsx")
    with zipfile.ZipFile(workbook) as source, zipfile.ZipFile(warm, "w") as target:
        for name in source.namelist():
            if name != "xl/worksheets/sheet1.xml":
                target.writestr(name, source.read(name))
        target.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN_NS}"><sheetData/></worksheet>')
    subprocess.run(command + [warm], check=True, capture_output=True)
    start = time.monotonic()
    subprocess.run(command + [workbook], check=True, capture_output=True)
    return time.monotonic() - start


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def preview_through_bridge(executable, workbook, folder):
    home = os.path.join(folder, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_STATE_HOME=home + "/state",
               XDG_CACHE_HOME=home + "/cache", KENDRIVEL_DATA_DIR=home + "/kendrivel",
               KENDRIVEL_E2E="1", KENDRIVEL_E2E_HEADLESS="1", KENDRIVEL_E2E_BRIDGE="127.0.0.1:0")
    env.pop("XDG_RUNTIME_DIR", None)
    app = subprocess.Popen([executable], env=env, stdout=subprocess.PIPE, text=True)
    try:
        for line in app.stdout:
            if line.startswith("E2E bridge"):
                break
        address, token = line.split()[2], line.split("token=")[1].strip()
        port = int(address.rstrip("/").rsplit(":", 1)[1])
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        before = peak_rss_mib(app.pid)
        start = time.monotonic()
        connection.request("POST", "/invoke/extract_spreadsheet_preview",
                           body=json.dumps({"path": workbook}),
                           headers={"Host": f"127.0.0.1:{port}", "X-Kendrivel-Token": token,
                                    "Content-Type": "application/json"})
        reply = json.loads(connection.getresponse().read())
        seconds = time.monotonic() - start
        if not reply.get("ok"):
            sys.exit(f"preview failed: {reply}")
        return seconds, before, peak_rss_mib(app.pid), reply["result"]
    finally:
        app.terminate()
        app.wait(30)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    executable = sys.argv[1]
    size_mib = float(sys.argv[2]) if len(sys.argv) > 2 else 40
    folder = tempfile.mkdtemp(prefix="spreadsheet-bench-")
    try:
        workbook = os.path.join(folder, "sheet.xlsx")
        rows = write_workbook(workbook, size_mib)
        print(f"workbook: {os.path.getsize(workbook) / 1048576:.1f} MiB, {rows} rows x 10 columns")
        office = libreoffice_csv_seconds(workbook, folder)
        print(f"LibreOffice CSV export: {office:.2f} s")
        seconds, before, peak, result = preview_through_bridge(executable, workbook, folder)
        print(f"preview through the bridge: {seconds:.2f} s "
              f"(totalRows {result['totalRows']}, totalCols {result['totalCols']})")
        print(f"ratio preview / LibreOffice: {seconds / office:.2f} (goal: at most 2)")
        print(f"peak resident set of the executable: {peak:.1f} MiB "
              f"({before:.1f} MiB before the preview; goal: under 100 MB)")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
