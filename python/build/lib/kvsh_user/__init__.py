"""kvsh_user: the Korvessa controller's link library KVSH_User from Python.

A thin layer over the library's C API (``kvsh_user.h``) with ctypes: a ``Connection`` per
controller (UDP, serial or USB), the API's failures as exceptions that name the request and
its outcome, and texts as Python strings (GBK on the wire)::

    import kvsh_user

    kvsh_user.set_key("62719405")
    with kvsh_user.Connection.udp("127.0.0.1") as c:
        c.key("62719405")
        for t in c.tree():
            print(t.name, [i.name for i in t.instances])

The library is found through ``KVSH_USER_LIBRARY``, then beside this package, then on the
system's library path.
"""
from .connection import (Connection, StartupSettings, list_usb, set_key, set_log_handler)
from .errors import (ConnectionClosedError, ConnectionFailedError, KvshError,
                     MalformedReplyError, NoAnswerError, NotSentError, Outcome, RefusedError,
                     TextEncodingError)
from .records import Attribute, ComponentType, Instance

__all__ = [
    "Attribute", "ComponentType", "Connection", "ConnectionClosedError",
    "ConnectionFailedError", "Instance", "KvshError", "MalformedReplyError", "NoAnswerError",
    "NotSentError", "Outcome", "RefusedError", "StartupSettings", "TextEncodingError",
    "list_usb", "set_key", "set_log_handler",
]
__version__ = "1.2.0"
