"""Firmware backup: the program flash read page by page into a .fw file.

The flash is reached through the component manager's attributes: "Flash描述信息" gives the
geometry ("P=page,C=image size,B=block size,N=blocks," in hexadecimal), then for every page
"Flash操作地址" takes its address, writing "true" to "Flash执行读取" reads it, and the memory
data of "Flash操作数据" is the page. A .fw file stores every byte other than 0x00 and 0xFF
complemented.
"""
from __future__ import annotations

import os
import re
import tempfile
from typing import TYPE_CHECKING, Callable, Optional, Tuple

from .errors import Outcome, error_for

if TYPE_CHECKING:
    from .connection import Connection

MANAGER = "组件管理器"
ATTR_GEOMETRY = "Flash描述信息"
ATTR_ADDRESS = "Flash操作地址"
ATTR_READ = "Flash执行读取"
ATTR_DATA = "Flash操作数据"

_FIELD = re.compile(r"\s*(?:0[xX])?([0-9A-Fa-f]+)")


def parse_geometry(text: str) -> Optional[Tuple[int, int]]:
    """(page size, image size) of a geometry text, or None when it is not one."""
    values = []
    pos = 0
    for key in "PCBN":
        m = re.compile(re.escape(key) + r"=").match(text, pos)
        if not m:
            return None
        f = _FIELD.match(text, m.end())
        if not f:
            return None
        values.append(int(f.group(1), 16))
        pos = f.end()
        if pos < len(text) and text[pos] == ",":
            pos += 1
        elif key != "N":
            return None
    page, image, block, blocks = values
    if page < 1 or image < 1 or image % page or block < 1 or blocks < 1 or block * blocks < image:
        return None
    return page, image


def file_bytes(image: bytes) -> bytes:
    """The .fw form of a flash image (and back: the conversion is its own inverse)."""
    table = bytes(b if b in (0x00, 0xFF) else 0xFF - b for b in range(256))
    return image.translate(table)


def backup(conn: "Connection", path: str,
           progress: Optional[Callable[[int, int], None]] = None) -> int:
    request = "firmware_backup"
    geometry = parse_geometry(conn.get(MANAGER, ATTR_GEOMETRY))
    if geometry is None:
        raise error_for(request, Outcome.MALFORMED, log=["flash信息错误!"])
    page, size = geometry
    image = bytearray()
    total = size // page
    for n, address in enumerate(range(0, size, page), 1):
        conn.set(MANAGER, ATTR_ADDRESS, str(address))
        conn.set(MANAGER, ATTR_READ, "true")
        data = conn.read_memory(MANAGER, ATTR_DATA)
        if len(data) != page:
            raise error_for(request, Outcome.MALFORMED,
                            log=[f"读取错误:{address},{len(data)}"])
        image += data
        if progress:
            progress(n, total)
    # Written beside its name and renamed, so that a failed backup never leaves a partial file
    # nor destroys an earlier one.
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".fw-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(file_bytes(bytes(image)))
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise
    return size
