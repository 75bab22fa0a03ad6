"""Firmware backup: the file equals what the C firmware engine (kvsh) writes, byte for byte."""
import os
import shutil
import subprocess

import pytest

import kvsh_user
from kvsh_user.firmware import file_bytes, parse_geometry


@pytest.mark.parametrize("text, want", [
    ("P=100,C=20000,B=1000,N=20,", (0x100, 0x20000)),
    ("P=0x100,C=0x200,B=0x100,N=2", (0x100, 0x200)),
    ("P=100,C=150,B=1000,N=20,", None),   # the image is not a whole number of pages
    ("P=100,C=20000,B=10,N=2,", None),    # the blocks do not hold the image
    ("C=100,P=100,B=100,N=1,", None),
    ("", None),
])
def test_geometry_texts(text, want):
    assert parse_geometry(text) == want


def test_file_form_complements_all_but_0_and_ff():
    assert file_bytes(bytes([0x00, 0xFF, 0x01, 0x80, 0xFE])) == bytes([0x00, 0xFF, 0xFE, 0x7F, 0x01])
    every = bytes(range(256))
    assert file_bytes(file_bytes(every)) == every


def test_backup_matches_the_c_engine(simulator, tmp_path):
    path = tmp_path / "py.fw"
    pages = []
    with kvsh_user.Connection.udp("127.0.0.1") as c:
        size = c.firmware_backup(str(path), progress=lambda done, total: pages.append(total))
    assert size == os.path.getsize(path) == 0x20000
    assert len(pages) == 512
    assert [p for p in os.listdir(tmp_path) if p.startswith(".fw-")] == [], "no leftovers"

    kvsh = os.environ.get("KVSH") or shutil.which("kvsh")
    if not kvsh:
        pytest.fail("kvsh not found: set KVSH or put it on the PATH")
    c_path = tmp_path / "c.fw"
    subprocess.run([kvsh, "--udp", "127.0.0.1", "firmware", "backup", str(c_path)], check=True,
                   stderr=subprocess.DEVNULL)
    assert path.read_bytes() == c_path.read_bytes()


def test_a_failed_backup_leaves_an_earlier_file_as_it_was(tmp_path):
    path = tmp_path / "keep.fw"
    path.write_bytes(b"earlier")
    with kvsh_user.Connection.udp("127.0.0.2") as c:  # nobody answers there
        c.request_wait = 0.2
        with pytest.raises(kvsh_user.NoAnswerError):
            c.firmware_backup(str(path))
    assert path.read_bytes() == b"earlier"
