"""Finding and loading KVSH_User, and the C prototypes of kvsh_user.h.

The library is looked for, in this order:

1. the file named by the environment variable ``KVSH_USER_LIBRARY``;
2. beside this package (``libKVSH_User.so.1`` / ``libKVSH_User.so`` on Linux,
   ``KVSH_User.dll`` on Windows);
3. the system's library path (the dynamic loader's search on Linux, ``PATH`` on Windows).
"""
from __future__ import annotations

import collections
import ctypes
import ctypes.util
import os
import sys
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, c_bool, c_char, c_char_p, c_int, c_uint,
                    c_ubyte, c_uint8, c_uint32, c_void_p, c_int32)
from typing import Callable, Deque, List, Optional, Tuple

ENV_VAR = "KVSH_USER_LIBRARY"

_NAMES = {
    "win32": ["KVSH_User.dll"],
    "linux": ["libKVSH_User.so.1", "libKVSH_User.so"],
}


def candidates(environ: "os._Environ[str] | dict[str, str]", package_dir: str,
               platform: str) -> List[str]:
    """The library files to try, in order (see the module's text)."""
    names = _NAMES["win32" if platform.startswith("win") else "linux"]
    found: List[str] = []
    if environ.get(ENV_VAR):
        found.append(environ[ENV_VAR])
    found += [os.path.join(package_dir, n) for n in names]
    found += names  # a bare name: the loader's own search
    return found


class T_MSG_HEAD(Structure):
    """The 12-byte head of every message."""

    _pack_ = 1
    _fields_ = [("length", c_int32), ("reserved", c_uint8 * 2), ("cmd", c_uint8),
                ("count", c_uint8), ("param", c_uint8 * 4)]


class T_GLOAT_SET(Structure):
    """The controller's 40-byte startup parameters."""

    _pack_ = 1
    _fields_ = [("deviceIp", c_uint8 * 4), ("clientPort", c_uint32), ("serverPort", c_uint32),
                ("modbusPort", c_uint32), ("remoteServerIp", c_uint8 * 4),
                ("serverListenPort", c_uint32), ("subnetMask", c_uint8 * 4),
                ("gateway", c_uint8 * 4), ("key", c_char * 8)]


class KVS_LOG_ENTRY(Structure):
    _fields_ = [("time", c_char * 16), ("text", c_char * 256)]


assert ctypes.sizeof(T_MSG_HEAD) == 12 and ctypes.sizeof(T_GLOAT_SET) == 40

RECV_CALLBACK = CFUNCTYPE(None, POINTER(c_ubyte), c_int, c_void_p)
POST_FUNC = CFUNCTYPE(None, c_void_p, c_uint, ctypes.c_size_t, ctypes.c_ssize_t)

H = c_void_p
S = c_char_p
_PROTOTYPES: List[Tuple[str, object, list]] = [
    ("KVSGetKey", None, [S]),
    ("KVS_RegistInfoPostFunc", None, [POST_FUNC]),
    ("KVS_RegistInfoWnd", None, [c_void_p]),
    ("KVS_GetUSBDevIndexs", c_int, [POINTER(c_int), c_int]),
    ("mKVS_Initial_UART", H, [ctypes.c_char_p]),
    ("mKVS_Initial_USB", H, [c_int]),
    ("mKVS_Initial_UDP", H, [c_uint8, c_uint8, c_uint8, c_uint8]),
    ("mKVS_RegistRecvCallBack", None, [H, RECV_CALLBACK, c_void_p]),
    ("mKVS_Clear", None, [H]),
    ("mKVS_Key", c_bool, [H, S]),
    ("mKVS_GetComponentTree", POINTER(T_MSG_HEAD), [H]),
    ("mKVS_GetComponentAttrInfo", POINTER(T_MSG_HEAD), [H, S]),
    ("mKVS_GetAttrInfo", POINTER(T_MSG_HEAD), [H, S, S]),
    ("mKVS_GetComponentSlotInfo", POINTER(T_MSG_HEAD), [H, S]),
    ("mKVS_GetAttrVal", c_void_p, [H, S, S]),
    ("mKVS_GetAttrRealVal", c_void_p, [H, S, S]),
    ("mKVS_GetAttributeLink", c_void_p, [H, S, S]),
    ("mKVS_AddNewComponent", c_void_p, [H, S, S]),
    ("mKVS_GetBatchAttrVal", c_void_p, [H, S, c_int]),
    ("mKVS_GetAttrMemData", c_void_p, [H, S, S, POINTER(c_int)]),
    ("mKVS_UploadConfig", c_void_p, [H]),
    ("mKVS_SetAttributeVal", c_bool, [H, S, S, S, c_bool]),
    ("mKVS_SetBatchAttrVal", c_bool, [H, S, S, c_int, c_bool]),
    ("mKVS_SetAttributeLink", c_bool, [H, S, S, S]),
    ("mKVS_SetAttrMemData", c_bool, [H, S, S, POINTER(c_ubyte), c_int]),
    ("mKVS_DelComponent", c_bool, [H, S]),
    ("mKVS_DownloadConfig", c_bool, [H, S]),
    ("mKVS_ConfigFile_Operate", c_bool,
     [H, c_uint8, POINTER(c_uint8), POINTER(c_uint8), POINTER(c_uint8), POINTER(T_GLOAT_SET)]),
    ("mKVS_InBoot", c_bool, [H, c_int]),
    ("mKVS_GetLastResult", c_int, [H, POINTER(c_int)]),
    ("mKVS_SetRequestWait", None, [H, c_int]),
    ("mKVS_GetRequestWait", c_int, [H]),
]


class Library:
    """The loaded library with its prototypes, and the log lines it writes.

    The library's log (``KVS_Printf``) is taken through its information-window hook; each
    line is kept with the thread that wrote it, so that an exception can carry the reasons
    that its own request logged.
    """

    def __init__(self, path: Optional[str] = None) -> None:
        errors = []
        self.dll: Optional[ctypes.CDLL] = None
        tries = [path] if path else candidates(os.environ, os.path.dirname(__file__),
                                               sys.platform)
        for p in tries:
            try:
                self.dll = ctypes.CDLL(p)
                self.path = p
                break
            except OSError as e:
                errors.append(f"{p}: {e}")
        if self.dll is None and not path:
            found = ctypes.util.find_library("KVSH_User")
            if found:
                self.dll = ctypes.CDLL(found)
                self.path = found
        if self.dll is None:
            raise OSError("KVSH_User not found (set " + ENV_VAR + " to its file):\n  " +
                          "\n  ".join(errors))
        for name, restype, argtypes in _PROTOTYPES:
            f = getattr(self.dll, name)
            f.restype = restype
            f.argtypes = argtypes
        self._lock = threading.Lock()
        self._lines: Deque[Tuple[int, int, str]] = collections.deque(maxlen=256)
        self._serial = 0
        self.log_handler: Optional[Callable[[int, str], None]] = None
        self._post = POST_FUNC(self._on_log)  # kept alive as long as the library
        self.dll.KVS_RegistInfoPostFunc(self._post)
        self.dll.KVS_RegistInfoWnd(c_void_p(1))

    def _on_log(self, _wnd: int, _msg: int, level: int, entry: int) -> None:
        e = KVS_LOG_ENTRY.from_address(entry)
        text = e.text.decode("gbk", errors="replace")
        with self._lock:
            self._serial += 1
            self._lines.append((self._serial, threading.get_ident(), text))
        handler = self.log_handler
        if handler is not None:
            handler(int(level), text)

    def log_mark(self) -> int:
        """A mark for lines_since(): the number of the last line written so far."""
        with self._lock:
            return self._serial

    def lines_since(self, mark: int) -> List[str]:
        """The lines that this thread logged after mark."""
        me = threading.get_ident()
        with self._lock:
            return [t for n, who, t in self._lines if n > mark and who == me]


_library: Optional[Library] = None
_library_lock = threading.Lock()


def library() -> Library:
    """The process's KVSH_User, loaded on first use."""
    global _library
    with _library_lock:
        if _library is None:
            _library = Library()
        return _library
