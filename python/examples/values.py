"""Creates a timer, sets two values in one request, reads them back, runs and stops the
controller, and deletes the timer again: python values.py [ADDRESS]"""
import sys

import kvsh_user

address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
kvsh_user.set_key("62719405")
with kvsh_user.Connection.udp(address) as c:
    timer = c.add("定时器")
    c.set_many([(timer, "定时周期_ms", "250"), (timer, "占空比_百分比", "20")])
    print(timer, c.get_many([(timer, "定时周期_ms"), (timer, "占空比_百分比")]))
    for a in c.attributes(timer):
        print(f"  {a.name} = {a.value}" + (" (read-only)" if a.read_only else ""))
    c.run()
    print("running:", c.running)
    c.stop()
    c.delete(timer)
    try:
        c.get("没有-1", "属性")
    except kvsh_user.RefusedError as e:
        print("as expected:", e)
