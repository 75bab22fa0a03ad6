"""Prints the controller's component types and instances: python tree.py 192.168.1.10"""
import sys

import kvsh_user

address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
kvsh_user.set_key("62719405")
with kvsh_user.Connection.udp(address) as c:
    for t in c.tree():
        print(t.name)
        for i in t.instances:
            print("  " + i.name)
