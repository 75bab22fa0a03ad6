"""Exceptions: every request that does not end as done raises one of these.

Each names the request and the outcome (``Outcome`` below, the C API's ``KVS_RESULT``), so
that a caller can tell a device that refused from one that never answered.
"""
from __future__ import annotations

import enum
from typing import Sequence


class Outcome(enum.IntEnum):
    """How a request ended (``KVS_RESULT`` of kvsh_user.h)."""

    DONE = 0
    """The device answered and the reply was used."""
    REFUSED = 1
    """The device answered with a failing status."""
    NO_ANSWER = 2
    """Nothing answered within the request wait."""
    MALFORMED = 3
    """A reply came but was too short, unterminated or inconsistent."""
    NOT_SENT = 4
    """Nothing was sent: no connection, input too long, or the send failed."""


class KvshError(Exception):
    """A request of KVSH_User that did not end as done.

    Attributes:
        request: what was asked, for example ``"get 组件管理器.运行状态"``.
        outcome: the ``Outcome``.
        status: the reply's status byte for ``REFUSED`` (else 0).
        log: the library's log lines written while the request ran (its reasons).
    """

    def __init__(self, request: str, outcome: Outcome, status: int = 0,
                 log: Sequence[str] = ()) -> None:
        self.request = request
        self.outcome = outcome
        self.status = status
        self.log = list(log)
        text = f"{request}: {outcome.name}"
        if outcome is Outcome.REFUSED:
            text += f" (status {status})"
        if self.log:
            text += " - " + "; ".join(self.log)
        super().__init__(text)


class RefusedError(KvshError):
    """The device answered with a failing status (``Outcome.REFUSED``)."""


class NoAnswerError(KvshError):
    """Nothing answered within the request wait (``Outcome.NO_ANSWER``)."""


class MalformedReplyError(KvshError):
    """The reply could not be used (``Outcome.MALFORMED``)."""


class NotSentError(KvshError):
    """Nothing was sent (``Outcome.NOT_SENT``)."""


class ConnectionFailedError(NotSentError):
    """A connection could not be opened; ``log`` holds the library's reason."""


class ConnectionClosedError(NotSentError):
    """The connection was closed before the request."""

    def __init__(self, request: str) -> None:
        super().__init__(request, Outcome.NOT_SENT, log=["the connection is closed"])


class TextEncodingError(NotSentError, ValueError):
    """A text cannot travel to the device (not GBK, or holds a NUL); nothing was sent."""

    def __init__(self, request: str, text: str, reason: str) -> None:
        super().__init__(request, Outcome.NOT_SENT, log=[f"{text!r}: {reason}"])
        self.text = text


_BY_OUTCOME = {
    Outcome.REFUSED: RefusedError,
    Outcome.NO_ANSWER: NoAnswerError,
    Outcome.MALFORMED: MalformedReplyError,
    Outcome.NOT_SENT: NotSentError,
}


def error_for(request: str, outcome: int, status: int = 0,
              log: Sequence[str] = ()) -> KvshError:
    """The exception for a request that ended with outcome (never ``DONE``)."""
    o = Outcome(outcome) if outcome in Outcome._value2member_map_ else Outcome.NOT_SENT
    if o is Outcome.DONE:  # a failed result whose outcome says done: the reply was unusable
        o = Outcome.MALFORMED
    return _BY_OUTCOME[o](request, o, status, log)

