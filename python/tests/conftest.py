"""Fixtures: the simulated controller kvs-devsim as a process, reachable over UDP, a pseudo
terminal and the simulated USB bus.

The UDP ports of the protocol are fixed (30000/30001), so run the tests inside a private
network namespace: ``scripts/netns-run.sh pytest python/tests``. The simulator is
``$KVS_DEVSIM`` or ``kvs-devsim`` on the PATH; the library is found as the package finds it
(``KVSH_USER_LIBRARY`` first).
"""
from __future__ import annotations

import os
import shutil
import subprocess
import time
from pathlib import Path
from typing import Iterator, List

import pytest

import kvsh_user

KEY = "62719405"


def devsim_program() -> str:
    found = os.environ.get("KVS_DEVSIM") or shutil.which("kvs-devsim")
    if not found:
        pytest.fail("kvs-devsim not found: set KVS_DEVSIM or put it on the PATH")
    return found


class Simulator:
    """One kvs-devsim process; stops it on close()."""

    def __init__(self, folder: Path, args: List[str]) -> None:
        self.tty = folder / "tty"
        self.usb = folder / "usb.sock"
        self.process = subprocess.Popen(
            [devsim_program(), "--pty-link", str(self.tty), "--usb", str(self.usb)] + args,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # It prints one line per link once that link is ready; "usb" comes last.
        assert self.process.stdout is not None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line or line.startswith("usb "):
                break
        if self.process.poll() is not None:
            raise RuntimeError(f"kvs-devsim {' '.join(args)} did not start")

    def close(self) -> None:
        self.process.terminate()
        self.process.wait(10)


@pytest.fixture(scope="session", autouse=True)
def key() -> None:
    kvsh_user.set_key(KEY)


@pytest.fixture
def simulator(tmp_path: Path) -> Iterator[Simulator]:
    sim = Simulator(tmp_path, [])
    os.environ["KVSH_USB_SIM"] = str(sim.usb)
    yield sim
    del os.environ["KVSH_USB_SIM"]
    sim.close()


def open_way(way: str, sim: Simulator) -> kvsh_user.Connection:
    if way == "udp":
        return kvsh_user.Connection.udp("127.0.0.1")
    if way == "serial":
        return kvsh_user.Connection.serial(str(sim.tty))
    return kvsh_user.Connection.usb(kvsh_user.list_usb()[0])
