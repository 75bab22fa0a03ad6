"""The records inside tree and attribute replies, walked with bounds checks.

Each record: u16 size, u8 number of texts, u8 kind, four bytes (flags, type, -, role; or one
i32 flag), then its NUL-terminated texts. The device is untrusted: a record that runs past
the reply or a text without its NUL makes the reply malformed.
"""
from __future__ import annotations

import struct
from dataclasses import dataclass, field
from typing import Iterator, List, Tuple

from .errors import Outcome, error_for

KIND_COMPONENT, KIND_INSTANCE, KIND_ATTRIBUTE = 1, 2, 3
TYPE_ENUM, TYPE_BOOL, TYPE_COMMAND = 4, 5, 10
ROLE_RECEIVE, ROLE_SEND = 1, 3
FLAG_READONLY, FLAG_SHAPE = 0x01, 0x02


@dataclass
class Instance:
    name: str
    flag: int = 0


@dataclass
class ComponentType:
    name: str
    flag: int = 0
    instances: List[Instance] = field(default_factory=list)


@dataclass
class Attribute:
    """One attribute: its value text and, for enumerations (type 4), the options."""

    name: str
    value: str
    type: int
    flags: int
    role: int
    options: List[str] = field(default_factory=list)

    @property
    def read_only(self) -> bool:
        return bool(self.flags & FLAG_READONLY)


def _records(reply: bytes, request: str) -> Iterator[Tuple[int, bytes, int, List[str]]]:
    """(kind, 4 head bytes, i32 flag, texts) of each record; raises MALFORMED when cut short."""
    count = reply[7]
    pos, end = 12, len(reply)
    for _ in range(count):
        if end - pos < 8:
            raise error_for(request, Outcome.MALFORMED, log=["a record runs past the reply"])
        size, ntexts, kind = struct.unpack_from("<HBB", reply, pos)
        if size < 8 or size > end - pos:
            raise error_for(request, Outcome.MALFORMED, log=["a record runs past the reply"])
        head = reply[pos + 4:pos + 8]
        body = reply[pos + 8:pos + size]
        parts = body.split(b"\0")
        if len(parts) - 1 < ntexts:  # the last text must end with its NUL inside the record
            raise error_for(request, Outcome.MALFORMED, log=["a text without its end"])
        texts = [p.decode("gbk", errors="replace") for p in parts[:ntexts]]
        yield kind, head, struct.unpack("<i", head)[0], texts
        pos += size


def parse_tree(reply: bytes, request: str) -> List[ComponentType]:
    types: List[ComponentType] = []
    for kind, _head, flag, texts in _records(reply, request):
        name = texts[0] if texts else ""
        if kind == KIND_COMPONENT:
            types.append(ComponentType(name, flag))
        elif kind == KIND_INSTANCE:
            if not types:
                types.append(ComponentType(""))
            types[-1].instances.append(Instance(name, flag))
    return types


def parse_attributes(reply: bytes, request: str) -> List[Attribute]:
    attrs: List[Attribute] = []
    for kind, head, _flag, texts in _records(reply, request):
        if kind != KIND_ATTRIBUTE:
            continue
        flags, type_, _, role = head
        texts += [""] * (2 - len(texts))
        options = texts[2:] if type_ == TYPE_ENUM else []
        attrs.append(Attribute(texts[0], texts[1], type_, flags, role, options))
    return attrs
