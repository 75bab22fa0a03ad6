"""Monitors an attribute and prints the controller's events until Ctrl-C:
python monitor.py ADDRESS COMPONENT ATTRIBUTE"""
import sys
import time

import kvsh_user

address, component, attribute = (sys.argv[1:4] + ["127.0.0.1", "定时器-1", "输出"])[:3]
kvsh_user.set_key("62719405")
with kvsh_user.Connection.udp(address) as c:
    c.on_message(lambda msg: print("message", msg[6], msg[12:].split(b"\0")[0].decode("gbk",
                                                                                      "replace")))
    c.set("组件管理器", "属性监控表", f"{component}.{attribute}@change;")
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        pass
    c.on_message(None)
