"""A connection to one controller: the handle family of kvsh_user.h (``mKVS_*``)."""
from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence, Tuple

from . import _native
from .errors import (ConnectionClosedError, ConnectionFailedError, Outcome, RefusedError,
                     TextEncodingError, error_for)
from .records import Attribute, ComponentType, parse_attributes, parse_tree

COMPONENT_MANAGER = "组件管理器"
ATTR_RUN_STATE = "运行状态"
PARITY_NAMES = {"none": "无校验", "odd": "奇校验", "even": "偶校验"}

# The configuration operations of KVS_ConfigFile_Operate.
_SAVE_TO_FLASH, _CLEAR, _READ_SETTINGS, _WRITE_SETTINGS = 1, 3, 4, 5


def set_key(key: str) -> None:
    """Sets the process-wide key byte (``KVSGetKey``) used by every connection opened later.

    The key is the controller's 8-digit access key ("62719405" unless it was changed).
    """
    _native.library().dll.KVSGetKey(_encode("set_key", key))


def list_usb(maximum: int = 16) -> List[int]:
    """The device indexes of the attached USB controllers (``KVS_GetUSBDevIndexs``).

    Without libusb (Windows without libusb-1.0.dll) the list is empty and the library logs why.
    """
    buf = (ctypes.c_int * max(1, maximum))()
    n = _native.library().dll.KVS_GetUSBDevIndexs(buf, maximum)
    return list(buf[:n])


def _encode(request: str, text: str) -> bytes:
    """text as the GBK bytes the device takes; refused before anything is sent otherwise."""
    if not isinstance(text, str):
        raise TypeError(f"{request}: a text is needed, not {type(text).__name__}")
    if "\0" in text:
        raise TextEncodingError(request, text, "holds a NUL character")
    try:
        return text.encode("gbk")
    except UnicodeEncodeError as e:
        raise TextEncodingError(request, text, f"{text[e.start:e.end]!r} has no GBK form")


def _decode(raw: bytes) -> str:
    return raw.decode("gbk", errors="replace")


@dataclass
class StartupSettings:
    """The controller's startup parameters (``T_GLOAT_SET``); they take effect at its restart."""

    device_ip: Tuple[int, int, int, int] = (0, 0, 0, 0)
    client_port: int = 0
    server_port: int = 0
    modbus_port: int = 0
    remote_server_ip: Tuple[int, int, int, int] = (0, 0, 0, 0)
    server_listen_port: int = 0
    subnet_mask: Tuple[int, int, int, int] = (0, 0, 0, 0)
    gateway: Tuple[int, int, int, int] = (0, 0, 0, 0)
    key: str = ""
    slot: int = 0
    device: int = 0
    serial: int = 0

    @classmethod
    def _from_record(cls, r: _native.T_GLOAT_SET, slot: int, device: int,
                     serial: int) -> "StartupSettings":
        return cls(tuple(r.deviceIp), r.clientPort, r.serverPort, r.modbusPort,
                   tuple(r.remoteServerIp), r.serverListenPort, tuple(r.subnetMask),
                   tuple(r.gateway), r.key.decode("ascii", errors="replace"), slot, device,
                   serial)

    def _to_record(self) -> _native.T_GLOAT_SET:
        r = _native.T_GLOAT_SET()
        r.deviceIp[:] = list(self.device_ip)
        r.clientPort, r.serverPort, r.modbusPort = (self.client_port, self.server_port,
                                                    self.modbus_port)
        r.remoteServerIp[:] = list(self.remote_server_ip)
        r.serverListenPort = self.server_listen_port
        r.subnetMask[:] = list(self.subnet_mask)
        r.gateway[:] = list(self.gateway)
        key = self.key.encode("ascii")
        if len(key) > 8:
            raise ValueError("the key has at most 8 characters")
        r.key = key
        return r


MessageCallback = Callable[[bytes], None]


class Connection:
    """One open link to a controller; use it as a context manager::

        with Connection.udp("192.168.1.10") as c:
            print(c.get("组件管理器", "运行状态"))

    Every request returns its decoded result or raises a ``KvshError`` that names the request
    and its ``Outcome``. Texts are Python strings; they travel as GBK. A closed connection
    raises ``ConnectionClosedError``. Requests may come from several threads at once, but
    ``close()`` must not run while another thread is inside a request.
    """

    def __init__(self, handle: int, description: str) -> None:
        self._lib = _native.library()
        self._dll = self._lib.dll
        self._handle: Optional[int] = handle
        self._callback: Optional[object] = None
        self.description = description

    # --- opening and closing -----------------------------------------------------------------

    @classmethod
    def udp(cls, address: str) -> "Connection":
        """Opens UDP from local port 30000 to address (dotted IPv4), port 30001."""
        try:
            parts = [int(p) for p in address.split(".")]
        except ValueError:
            parts = []
        if len(parts) != 4 or not all(0 <= p <= 255 for p in parts):
            raise ValueError(f"not an IPv4 address: {address!r}")
        return cls._open(f"udp {address}", lambda dll: dll.mKVS_Initial_UDP(*parts))

    @classmethod
    def serial(cls, port: str, baud: int = 115200, data_bits: int = 8, stop_bits: int = 1,
               parity: str = "none") -> "Connection":
        """Opens a serial port ("COM3" on Windows; "/dev/ttyUSB0" or "COM1" on Linux).

        parity is "none", "odd" or "even".
        """
        if parity not in PARITY_NAMES:
            raise ValueError(f"parity is none, odd or even, not {parity!r}")
        init = f"{port}:{int(baud)}-{int(data_bits)}-{int(stop_bits)}-{PARITY_NAMES[parity]}"
        raw = ctypes.create_string_buffer(_encode("serial", init))  # split in place
        return cls._open(f"serial {port}", lambda dll: dll.mKVS_Initial_UART(raw))

    @classmethod
    def usb(cls, index: int = 0) -> "Connection":
        """Opens the USB controller at a device index of ``list_usb()``."""
        return cls._open(f"usb {index}", lambda dll: dll.mKVS_Initial_USB(int(index)))

    @classmethod
    def _open(cls, what: str, opener: Callable[[ctypes.CDLL], Optional[int]]) -> "Connection":
        lib = _native.library()
        mark = lib.log_mark()
        handle = opener(lib.dll)
        if not handle:
            raise ConnectionFailedError(f"open {what}", Outcome.NOT_SENT,
                                        log=lib.lines_since(mark))
        return cls(handle, what)

    def close(self) -> None:
        """Closes the connection (``mKVS_Clear``); later requests raise. Closing twice is fine."""
        handle, self._handle = self._handle, None
        if handle:
            self._dll.mKVS_Clear(handle)
        self._callback = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<Connection {self.description}{' (closed)' if self.closed else ''}>"

    # --- the request plumbing ----------------------------------------------------------------

    def _h(self, request: str) -> int:
        if self._handle is None:
            raise ConnectionClosedError(request)
        return self._handle

    def _call(self, request: str, fn: Callable[..., object], *args: object) -> object:
        """Runs fn(handle, *args); returns its result or raises for its outcome."""
        h = self._h(request)
        mark = self._lib.log_mark()
        result = fn(h, *args)
        if result:
            return result
        status = ctypes.c_int(0)
        outcome = self._dll.mKVS_GetLastResult(h, ctypes.byref(status))
        raise error_for(request, outcome, status.value, self._lib.lines_since(mark))

    def _reply(self, request: str, fn: Callable[..., object], *args: object) -> bytes:
        """For the requests that return the reply whatever its status: its bytes, status 0."""
        p = self._call(request, fn, *args)
        head = p.contents  # type: ignore[attr-defined]
        data = ctypes.string_at(ctypes.addressof(head), head.length)
        if data[8] != 0:
            raise RefusedError(request, Outcome.REFUSED, data[8])
        return data

    def _text(self, request: str, fn: Callable[..., object], *args: object) -> str:
        return _decode(ctypes.string_at(self._call(request, fn, *args)))

    # --- requests ----------------------------------------------------------------------------

    @property
    def request_wait(self) -> float:
        """The wait of an ordinary request in seconds (10 by default)."""
        return self._dll.mKVS_GetRequestWait(self._h("request_wait")) / 1000.0

    @request_wait.setter
    def request_wait(self, seconds: float) -> None:
        self._dll.mKVS_SetRequestWait(self._h("request_wait"), max(1, int(seconds * 1000)))

    def key(self, key: str) -> None:
        """Presents the access key (command 30); ``RefusedError`` when the device refuses it."""
        self._call("key", self._dll.mKVS_Key, _encode("key", key))

    def tree(self) -> List[ComponentType]:
        """The component types with their instances (command 1)."""
        return parse_tree(self._reply("tree", self._dll.mKVS_GetComponentTree), "tree")

    def attributes(self, component: str) -> List[Attribute]:
        """A component's attributes with their values, types and flags (command 2)."""
        request = f"attributes {component}"
        raw = self._reply(request, self._dll.mKVS_GetComponentAttrInfo,
                          _encode(request, component))
        return parse_attributes(raw, request)

    def get(self, component: str, attribute: str) -> str:
        """An attribute's value text (command 4)."""
        request = f"get {component}.{attribute}"
        return self._text(request, self._dll.mKVS_GetAttrVal, _encode(request, component),
                          _encode(request, attribute))

    def get_many(self, names: Sequence[Tuple[str, str]]) -> List[str]:
        """The values of several attributes in one request (command 18).

        names holds (component, attribute) pairs; the values come back in their order.
        """
        request = f"get_many ({len(names)})"
        if not names:
            return []
        for c, a in names:
            if ";" in c + a:
                raise TextEncodingError(request, c + "." + a, "holds the list separator ';'")
        listed = "".join(f"{c}.{a};" for c, a in names)
        text = self._text(request, self._dll.mKVS_GetBatchAttrVal, _encode(request, listed),
                          len(names))
        values = text.split(";")
        if values and values[-1] == "":
            values.pop()
        if len(values) != len(names):
            raise error_for(request, Outcome.MALFORMED,
                            log=[f"{len(values)} values for {len(names)} names"])
        return values

    def set(self, component: str, attribute: str, value: str, wait: bool = True) -> None:
        """Writes an attribute (command 7). Without wait it returns once the request is sent."""
        request = f"set {component}.{attribute}"
        self._call(request, self._dll.mKVS_SetAttributeVal, _encode(request, component),
                   _encode(request, attribute), _encode(request, value), bool(wait))

    def set_many(self, items: Sequence[Tuple[str, str, str]], wait: bool = True) -> None:
        """Writes several attributes in one request (command 19): (component, attribute, value)."""
        request = f"set_many ({len(items)})"
        if not items:
            return
        for c, a, v in items:
            if ";" in c + a + v:
                raise TextEncodingError(request, f"{c}.{a}={v}", "holds the list separator ';'")
        names = "".join(f"{c}.{a};" for c, a, _ in items)
        values = "".join(f"{v};" for _, _, v in items)
        self._call(request, self._dll.mKVS_SetBatchAttrVal, _encode(request, names),
                   _encode(request, values), len(items), bool(wait))

    def add(self, component_type: str) -> str:
        """Creates an instance of a type (command 10); returns its full name."""
        request = f"add {component_type}"
        return self._text(request, self._dll.mKVS_AddNewComponent,
                          _encode(request, component_type), None)

    def delete(self, component: str) -> None:
        """Deletes a component (command 11)."""
        request = f"delete {component}"
        self._call(request, self._dll.mKVS_DelComponent, _encode(request, component))

    def link(self, component: str, slot: str, source: str) -> None:
        """Links a receive slot to the send slot source ("comp:slot"); "" unlinks (command 8)."""
        request = f"link {component}:{slot}"
        self._call(request, self._dll.mKVS_SetAttributeLink, _encode(request, component),
                   _encode(request, slot), _encode(request, source))

    def linked_to(self, component: str, slot: str) -> str:
        """The send slot linked to a receive slot, "" when unlinked (command 6)."""
        request = f"linked_to {component}:{slot}"
        return self._text(request, self._dll.mKVS_GetAttributeLink, _encode(request, component),
                          _encode(request, slot))

    def read_memory(self, component: str, attribute: str) -> bytes:
        """An attribute's raw bytes (command 16)."""
        request = f"read_memory {component}.{attribute}"
        n = ctypes.c_int(0)
        p = self._call(request, self._dll.mKVS_GetAttrMemData, _encode(request, component),
                       _encode(request, attribute), ctypes.byref(n))
        return ctypes.string_at(p, n.value)

    def write_memory(self, component: str, attribute: str, data: bytes) -> None:
        """Writes an attribute's raw bytes (command 17)."""
        request = f"write_memory {component}.{attribute}"
        buf = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
        self._call(request, self._dll.mKVS_SetAttrMemData, _encode(request, component),
                   _encode(request, attribute), buf, len(data))

    # --- run and stop, configuration ---------------------------------------------------------

    def run(self) -> None:
        """Starts the switch network and work loop."""
        self.set(COMPONENT_MANAGER, ATTR_RUN_STATE, "true")

    def stop(self) -> None:
        """Stops the switch network and work loop."""
        self.set(COMPONENT_MANAGER, ATTR_RUN_STATE, "false")

    @property
    def running(self) -> bool:
        """Whether the work loop runs."""
        return self.get(COMPONENT_MANAGER, ATTR_RUN_STATE) == "true"

    def upload_config(self) -> str:
        """The running configuration as text (command 14; waits up to 100 s)."""
        return self._text("upload_config", self._dll.mKVS_UploadConfig)

    def download_config(self, text: str) -> None:
        """Replaces the running configuration (command 15)."""
        raw = _encode("download_config", text)
        if len(raw) > 65522:
            raise TextEncodingError("download_config", text[:40] + "...",
                                    f"{len(raw)} bytes, at most 65522 fit one message")
        self._call("download_config", self._dll.mKVS_DownloadConfig, raw)

    def save_to_flash(self, slot: int) -> None:
        """Saves the running configuration into flash slot 0-5."""
        if not 0 <= slot <= 5:
            raise ValueError("flash slots are 0 to 5")
        s = ctypes.c_uint8(slot)
        self._call("save_to_flash", self._dll.mKVS_ConfigFile_Operate, _SAVE_TO_FLASH,
                   ctypes.byref(s), None, None, None)

    def clear_config(self) -> None:
        """Clears the running configuration."""
        self._call("clear_config", self._dll.mKVS_ConfigFile_Operate, _CLEAR, None, None, None,
                   None)

    def read_settings(self) -> StartupSettings:
        """The startup parameters."""
        slot, device, serial = ctypes.c_uint8(0), ctypes.c_uint8(0), ctypes.c_uint8(0)
        r = _native.T_GLOAT_SET()
        self._call("read_settings", self._dll.mKVS_ConfigFile_Operate, _READ_SETTINGS,
                   ctypes.byref(slot), ctypes.byref(device), ctypes.byref(serial),
                   ctypes.byref(r))
        return StartupSettings._from_record(r, slot.value, device.value, serial.value)

    def write_settings(self, settings: StartupSettings) -> None:
        """Writes the startup parameters (effective at the controller's next restart)."""
        r = settings._to_record()
        slot = ctypes.c_uint8(settings.slot)
        device = ctypes.c_uint8(settings.device)
        serial = ctypes.c_uint8(settings.serial)
        self._call("write_settings", self._dll.mKVS_ConfigFile_Operate, _WRITE_SETTINGS,
                   ctypes.byref(slot), ctypes.byref(device), ctypes.byref(serial),
                   ctypes.byref(r))

    def firmware_backup(self, path: str,
                        progress: Optional[Callable[[int, int], None]] = None) -> int:
        """Backs the program flash up into a .fw file; returns the image's size in bytes.

        The file is written beside its name and renamed at the end, so a failed backup never
        leaves a partial file. progress(done, total) is called after every page.
        """
        from .firmware import backup
        return backup(self, path, progress)

    # --- unsolicited messages ----------------------------------------------------------------

    def on_message(self, callback: Optional[MessageCallback]) -> None:
        """Calls callback(message bytes) for every message the device sends unasked (monitor
        events, information lines), on the library's receive thread; None stops it."""
        h = self._h("on_message")
        if callback is None:
            self._dll.mKVS_RegistRecvCallBack(h, _native.RECV_CALLBACK(), None)
            self._callback = None
            return

        def trampoline(msg: "ctypes._Pointer[ctypes.c_ubyte]", length: int, _user: int) -> None:
            try:
                callback(ctypes.string_at(msg, length))
            except Exception:  # an exception must not cross into the library's thread
                import traceback
                traceback.print_exc()

        c = _native.RECV_CALLBACK(trampoline)
        self._dll.mKVS_RegistRecvCallBack(h, c, None)
        self._callback = c  # the library holds only the pointer


def set_log_handler(handler: Optional[Callable[[int, str], None]]) -> None:
    """Receives every log line of the library as handler(level, text), on any thread."""
    _native.library().log_handler = handler

