"""A connection of each way against the simulated controller: the tree, values, changes."""
import pytest

import kvsh_user
from conftest import KEY, open_way


def types_after(c):
    return [i for t in c.tree() for i in t.instances]


@pytest.mark.parametrize("way", ["udp", "serial", "usb"])
def test_each_way_reads_and_changes_the_controller(simulator, way):
    with open_way(way, simulator) as c:
        c.key(KEY)
        types = {t.name: t for t in c.tree()}
        assert "定时器" in types
        assert c.running in (True, False)

        timer = c.add("定时器")
        assert timer.startswith("定时器-")
        assert timer in [i.name for i in types_after(c)]
        c.set(timer, "定时周期_ms", "250")
        assert c.get(timer, "定时周期_ms") == "250"
        c.set_many([(timer, "定时周期_ms", "300"), (timer, "占空比_百分比", "20")])
        assert c.get_many([(timer, "定时周期_ms"), (timer, "占空比_百分比")]) == ["300", "20"]
        names = [a.name for a in c.attributes(timer)]
        assert "定时周期_ms" in names

        c.run()
        assert c.running
        c.stop()
        assert not c.running
        c.delete(timer)
        assert timer not in [i.name for i in types_after(c)]
    assert c.closed
    with pytest.raises(kvsh_user.ConnectionClosedError) as e:
        c.get("组件管理器", "运行状态")
    assert e.value.outcome is kvsh_user.Outcome.NOT_SENT


def test_configuration_operations_round_trip(simulator):
    with kvsh_user.Connection.udp("127.0.0.1") as c:
        text = c.upload_config()
        assert len(text.encode("gbk")) > 1200, "long enough to travel in several datagrams"
        c.add("计数器")
        assert c.upload_config() != text
        c.download_config(text)
        assert c.upload_config() == text

        s = c.read_settings()
        assert s.key == KEY
        s.modbus_port = 1502
        c.write_settings(s)
        assert c.read_settings().modbus_port == 1502
        c.save_to_flash(2)
        with pytest.raises(ValueError):
            c.save_to_flash(6)


def test_unsolicited_messages_reach_the_callback(simulator):
    got = []
    with kvsh_user.Connection.udp("127.0.0.1") as c:
        timer = c.add("定时器")
        c.on_message(got.append)
        c.set("组件管理器", "属性监控表", f"{timer}.定时周期_ms@change;")
        c.set(timer, "定时周期_ms", "123")
        import time
        deadline = time.monotonic() + 5
        while not got and time.monotonic() < deadline:
            time.sleep(0.05)
        c.on_message(None)
    assert got and got[0][6] == 20, "a monitor event (command 20)"
    assert "123".encode() in got[0]
