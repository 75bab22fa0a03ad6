"""Every outcome other than done is an exception that names the request and the outcome."""
import os

import pytest

import kvsh_user
from kvsh_user import Outcome
from conftest import Simulator


def test_refused_request_names_request_outcome_and_status(simulator):
    with kvsh_user.Connection.udp("127.0.0.1") as c:
        with pytest.raises(kvsh_user.RefusedError) as e:
            c.get("没有-1", "属性")
    assert e.value.outcome is Outcome.REFUSED
    assert e.value.request == "get 没有-1.属性"
    assert "REFUSED" in str(e.value) and e.value.status != 0


def test_silence_is_no_answer_within_the_wait():
    # Nothing listens on 127.0.0.2 in the test's namespace.
    with kvsh_user.Connection.udp("127.0.0.2") as c:
        c.request_wait = 0.3
        with pytest.raises(kvsh_user.NoAnswerError) as e:
            c.tree()
    assert e.value.outcome is Outcome.NO_ANSWER and "tree: NO_ANSWER" in str(e.value)


def test_spoiled_replies_are_malformed(tmp_path):
    sim = Simulator(tmp_path, ["--no-udp", "--faults", "malformed=1"])
    try:
        with kvsh_user.Connection.serial(str(sim.tty)) as c:
            with pytest.raises(kvsh_user.MalformedReplyError) as e:
                c.tree()
        assert e.value.outcome is Outcome.MALFORMED
    finally:
        sim.close()


@pytest.mark.parametrize("text", ["😀", "a\0b"])
def test_a_text_the_device_cannot_take_is_refused_before_sending(simulator, text):
    with kvsh_user.Connection.udp("127.0.0.1") as c:
        with pytest.raises(kvsh_user.TextEncodingError) as e:
            c.set("组件管理器", "用户注释", text)
        assert e.value.outcome is Outcome.NOT_SENT
        assert isinstance(e.value, ValueError)
        assert c.get("组件管理器", "运行状态")  # the connection is still fine


def test_a_port_that_cannot_be_opened_says_why(tmp_path):
    missing = str(tmp_path / "no-such-tty")
    with pytest.raises(kvsh_user.ConnectionFailedError) as e:
        kvsh_user.Connection.serial(missing)
    assert e.value.outcome is Outcome.NOT_SENT
    assert any("无法打开串口设备" in line for line in e.value.log), e.value.log


def test_a_busy_port_gives_the_same_failure(simulator):
    with kvsh_user.Connection.serial(str(simulator.tty)):
        with pytest.raises(kvsh_user.ConnectionFailedError) as e:
            kvsh_user.Connection.serial(str(simulator.tty))
    assert any("无法打开串口设备" in line for line in e.value.log)


def test_bad_arguments_are_refused_before_the_library():
    with pytest.raises(ValueError):
        kvsh_user.Connection.udp("300.1.1.1")
    with pytest.raises(ValueError):
        kvsh_user.Connection.serial("COM1", parity="mark")


def test_usb_lists_nothing_on_an_empty_bus(monkeypatch):
    monkeypatch.setenv("KVSH_USB_SIM", "")
    assert kvsh_user.list_usb() == []
    with pytest.raises(kvsh_user.ConnectionFailedError):
        kvsh_user.Connection.usb(0)
    assert os.environ["KVSH_USB_SIM"] == ""
