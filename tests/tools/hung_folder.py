#!/usr/bin/python3
"""A folder whose every call blocks, as a network share that stopped answering: a FUSE file
system (Debian's python3-fusepy) mounted at MOUNTPOINT. Prints "mounted" once it is there and
serves until killed; the mount goes with the process (the test unmounts it, lazily).

Usage: hung_folder.py MOUNTPOINT
"""
import errno
import os
import stat
import sys
import threading
import time

import fusepy


class Hung(fusepy.Operations):
    def __init__(self, ready):
        self.ready = ready

    def getattr(self, path, fh=None):
        if path == "/" and not self.ready.is_set():
            self.ready.set()  # the mount's own look at its root
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        threading.Event().wait()  # never answers
        raise fusepy.FuseOSError(errno.EIO)

    def readdir(self, path, fh):
        threading.Event().wait()
        return []


def main():
    mountpoint = sys.argv[1]
    ready = threading.Event()

    def announce():
        # Mounted once the root is there for others to look at.
        deadline = time.time() + 20
        while time.time() < deadline:
            with open("/proc/mounts", encoding="utf-8") as f:
                if any(line.split()[1] == mountpoint for line in f):
                    print("mounted", flush=True)
                    return
            time.sleep(0.05)
    threading.Thread(target=announce, daemon=True).start()
    fusepy.FUSE(Hung(ready), mountpoint, foreground=True, nothreads=False, allow_other=False)


if __name__ == "__main__":
    main()
