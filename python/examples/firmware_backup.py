"""Backs the controller's program flash up into a .fw file with a progress line:
python firmware_backup.py ADDRESS FILE.fw"""
import sys

import kvsh_user

address, path = sys.argv[1], sys.argv[2]
kvsh_user.set_key("62719405")
with kvsh_user.Connection.udp(address) as c:
    size = c.firmware_backup(path, progress=lambda done, total: print(
        f"\r{done}/{total} pages", end="", flush=True))
print(f"\n{size} bytes in {path}")
