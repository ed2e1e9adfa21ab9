"""What the office fixture writers share of building ZIP packages by hand: writing the parts,
the OOXML word-processing document around a body, the "billion laughs" entity declarations, a
part streamed to a given size, and a part whose headers name another compression method."""
import zipfile

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def write_zip(out, parts, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, body in parts.items():
            archive.writestr(name, body)


def docx_xml(body, declaration=""):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>{declaration}'
            f'<w:document xmlns:w="{W_NS}"><w:body>{body}</w:body></w:document>')


def laughs_entities():
    """Ten levels of ten references each, for a DOCTYPE's internal subset."""
    return '<!ENTITY lol0 "lol">' + "".join(
        f'<!ENTITY lol{i} "{("&lol%d;" % (i - 1)) * 10}">' for i in range(1, 10))


def write_streamed_part(out, name, head, tail, size):
    """One part of `size` bytes of repeated text between head and tail, a few megabytes once
    deflated."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        with archive.open(name, "w", force_zip64=True) as part:
            part.write(head.encode())
            chunk = b"lorem ipsum " * (1 << 16)
            written = 0
            while written < size:
                part.write(chunk)
                written += len(chunk)
            part.write(tail.encode())


def set_method(out, name, method=9):
    """Makes the local and central headers of the stored part `name` name another compression
    method (9 is Deflate64, which the reader does not know)."""
    data = bytearray(open(out, "rb").read())
    encoded = name.encode()
    for signature, offset, length_at, name_at in ((b"PK\x03\x04", 8, 26, 30),
                                                  (b"PK\x01\x02", 10, 28, 46)):
        at = data.find(signature)
        while (int.from_bytes(data[at + length_at:at + length_at + 2], "little") != len(encoded)
               or data[at + name_at:at + name_at + len(encoded)] != encoded):
            at = data.find(signature, at + 1)
            if at < 0:
                raise ValueError(f"no part {name}")
        data[at + offset:at + offset + 2] = method.to_bytes(2, "little")
    open(out, "wb").write(bytes(data))
