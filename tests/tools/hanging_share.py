#!/usr/bin/python3
"""A folder served over FUSE whose every call hangs while a switch file exists: a network share
whose server stopped answering.

Usage: hanging_share.py BACKING MOUNTPOINT SWITCH
Serves BACKING at MOUNTPOINT (in the foreground until unmounted). While the file SWITCH exists,
every call on the mount waits until it is gone, as a call on a dead share waits for its server.
Needs Debian's python3-fusepy (run by /usr/bin/python3: a python3 elsewhere on PATH may not see it).
"""

import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class HangingShare(Operations):
    def __init__(self, backing, switch):
        self.backing = backing
        self.switch = switch

    def _wait(self):
        while os.path.exists(self.switch):
            time.sleep(0.05)

    def _path(self, path):
        self._wait()
        return os.path.join(self.backing, path.lstrip("/"))

    def __call__(self, op, *args):
        if not hasattr(self, op):
            raise FuseOSError(errno.ENOSYS)
        try:
            return getattr(self, op)(*args)
        except OSError as e:
            raise FuseOSError(e.errno)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                            "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~os.O_NOFOLLOW)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        self._wait()
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._wait()
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._wait()
        if fh is None:
            os.truncate(self._path(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        self._wait()

    def fsync(self, path, datasync, fh):
        self._wait()
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {k: getattr(st, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                            "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}


def main():
    backing, mountpoint, switch = sys.argv[1:4]
    FUSE(HangingShare(backing, switch), mountpoint, foreground=True, nothreads=False,
         allow_other=True, default_permissions=True)


if __name__ == "__main__":
    main()
