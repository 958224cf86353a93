#!/usr/bin/env python3
"""The station tests on a real network file system served on this machine.

Tries, in this order, and uses the first that mounts:
  1. NFS: Debian's nfs-kernel-server exporting a temporary folder to 127.0.0.1, mounted with
     mount -t nfs 127.0.0.1:FOLDER;
  2. Samba (smbd on 127.0.0.1 only) mounted with mount -t cifs;
  3. the same Samba share mounted with smbnetfs, an SMB client in user space (FUSE), for
     kernels built without the NFS and CIFS clients;
  4. a plain folder, when none of them can run here.
Every failed step's command and its error are printed. As root the whole run is in a network
and mount namespace of its own (unshare): its loopback, its port 445 and 111, its mounts and its
NFS tables are no one else's, so runs beside each other never meet. Then tst_stations runs its lab tests
(three station programs, the share made unwritable mid-run and given back, a station killed
between its local append and the copy) with QORV_STATIONS_SHARE on the mounted share. The
servers are started and stopped here, and nothing stays mounted.

Usage: e2e_network_share.py PATH_TO_TST_STATIONS
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

LAB_TESTS = ["threeStationsShareUnwritableMidRun", "stationKilledBetweenAppendAndCopy"]
STEP_TIMEOUT = 30


def log(text):
    print(text, flush=True)


def run(cmd, timeout=STEP_TIMEOUT, env=None):
    """The command's status and output; a command that hangs counts as failed."""
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=timeout, env=env)
        return p.returncode, p.stdout.strip()
    except subprocess.TimeoutExpired:
        return 124, "timed out after %d s" % timeout
    except OSError as e:
        return 127, str(e)


def step(what, cmd, **kw):
    code, out = run(cmd, **kw)
    if code != 0:
        log("  %s failed (status %d): %s\n    %s" % (what, code, " ".join(cmd), out.replace("\n", "\n    ")))
    return code == 0


def mounted(path):
    with open("/proc/self/mounts") as f:
        return any(line.split()[1] == path for line in f)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Nfs:
    name = "NFS (nfs-kernel-server, mount -t nfs)"

    def __init__(self, base):
        self.export = os.path.join(base, "nfs-export")
        self.mnt = os.path.join(base, "nfs-mnt")
        os.makedirs(self.export)
        os.makedirs(self.mnt)
        self.started = []
        self.daemons = []

    def up(self):
        if not kernel_has("nfs"):
            log("  this kernel has no NFS client")
            return None
        # Mounted in our namespace, the nfsd file system is that network namespace's own server.
        own = os.environ.get("QORV_SHARE_NAMESPACE") == "1"
        if (own or not os.path.exists("/proc/fs/nfsd/exports")) and not step(
                "nfsd file system", ["mount", "-t", "nfsd", "nfsd", "/proc/fs/nfsd"]):
            return None
        if not self.daemon("rpcbind", ["rpcbind", "-f", "-w", "-h", "127.0.0.1"]):
            return None
        if not step("export", ["exportfs", "-o", "rw,sync,no_subtree_check,insecure,no_root_squash",
                               "127.0.0.1:" + self.export]):
            return None
        self.started.append("export")
        if not step("nfsd", ["rpc.nfsd", "-H", "127.0.0.1", "4"]):
            return None
        self.started.append("nfsd")
        if not self.daemon("mountd", ["rpc.mountd", "-F"]):
            return None
        if not step("mount", ["mount", "-t", "nfs", "-o", "soft,timeo=20,retrans=1,vers=3",
                              "127.0.0.1:" + self.export, self.mnt], timeout=60):
            return None
        return self.mnt

    def daemon(self, what, cmd):
        """A server of ours in the foreground, so that it is stopped by its own id."""
        try:
            p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 start_new_session=True)
        except OSError as e:
            log("  %s failed: %s: %s" % (what, " ".join(cmd), e))
            return False
        self.daemons.append(p)
        time.sleep(1)
        if p.poll() is not None:
            log("  %s failed (status %d): %s\n    %s" % (what, p.returncode, " ".join(cmd),
                                                        p.stdout.read().strip().replace("\n", "\n    ")))
            return False
        return True

    def backing(self):
        return self.export

    def down(self):
        if mounted(self.mnt):
            step("umount", ["umount", "-f", self.mnt])
        if "export" in self.started:
            run(["exportfs", "-u", "127.0.0.1:" + self.export])
        if "nfsd" in self.started:
            run(["rpc.nfsd", "0"])
        for p in reversed(self.daemons):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.daemons = []


def isolated():
    """Re-runs this script in a network and mount namespace of its own; its exit status, or
    None when already inside one (or when namespaces are not to be had)."""
    if os.environ.get("QORV_SHARE_NAMESPACE") == "1":
        return None
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        log("unshare or ip (util-linux, iproute2) missing: the servers run on the machine's own loopback")
        return None
    env = dict(os.environ, QORV_SHARE_NAMESPACE="1")
    try:
        return subprocess.call(["unshare", "--net", "--mount", "--propagation", "private",
                                sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env)
    except OSError as e:
        log("unshare failed (%s): the servers run on the machine's own loopback" % e)
        return None


def private_machine_state(base):
    """Inside the namespace: loopback up, and the folders NFS's daemons keep state in (export
    tables, rpcbind's socket) private to this run."""
    if not step("loopback", ["ip", "link", "set", "lo", "up"]):
        return False
    for folder in ("/var/lib/nfs", "/run/rpcbind"):
        if os.path.isdir(folder):
            mine = os.path.join(base, "private" + folder.replace("/", "-"))
            os.makedirs(mine)
            if not step("private " + folder, ["mount", "--bind", mine, folder]):
                return False
    return True


def kernel_has(fs):
    with open("/proc/filesystems") as f:
        if any(line.split()[-1] == fs for line in f if line.strip()):
            return True
    return run(["modprobe", "-q", fs])[0] == 0


class Samba:
    """smbd of our own on 127.0.0.1 (port 445: user-space SMB clients know no other)."""

    def __init__(self, base, client):
        self.base = base
        self.client = client
        self.name = "Samba on 127.0.0.1 (smbd), mounted with " + client
        self.share = os.path.join(base, "smb-share")
        self.mnt = os.path.join(base, "smb-mnt-" + client)
        self.home = os.path.join(base, "smb-home")
        self.smbd = None
        for d in (self.share, self.mnt, self.home + "/.smb"):
            os.makedirs(d, exist_ok=True)
        self.conf = os.path.join(base, "smb.conf")
        state = os.path.join(base, "smb-state")
        for d in ("private", "lock", "state", "cache", "log", "pid", "ncalrpc"):
            os.makedirs(os.path.join(state, d), exist_ok=True)
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "[global]",
                "  interfaces = 127.0.0.1",
                "  bind interfaces only = yes",
                "  smb ports = 445",
                "  disable netbios = yes",
                "  server role = standalone server",
                "  map to guest = Bad User",
                "  server min protocol = SMB2",
                "  load printers = no",
                "  printcap name = /dev/null",
                "  private dir = %s/private" % state,
                "  lock directory = %s/lock" % state,
                "  state directory = %s/state" % state,
                "  cache directory = %s/cache" % state,
                "  pid directory = %s/pid" % state,
                "  ncalrpc dir = %s/ncalrpc" % state,
                "  log file = %s/log/%%m.log" % state,
                "[qorv]",
                "  path = %s" % self.share,
                "  read only = no",
                "  guest ok = yes",
                "  force user = root",
                ""]))

    def start_server(self):
        if port_open(445):
            log("  port 445 on 127.0.0.1 is taken by another server")
            return False
        if shutil.which("smbd") is None:
            log("  smbd is not installed")
            return False
        self.smbd = subprocess.Popen(["smbd", "--foreground", "--no-process-group", "-s", self.conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(100):
            if port_open(445):
                return True
            if self.smbd.poll() is not None:
                break
            time.sleep(0.1)
        log("  smbd did not start listening (status %s)" % self.smbd.poll())
        return False

    def up(self):
        if not self.start_server():
            return None
        if self.client == "cifs":
            if not step("mount", ["mount", "-t", "cifs", "//127.0.0.1/qorv", self.mnt, "-o", "guest,vers=3.0"]):
                return None
            return self.mnt
        with open(os.path.join(self.home, ".smb", "smbnetfs.conf"), "w") as f:
            f.write('smb_query_browsers false\nshow_hidden_hosts true\nauth "guest" ""\nhost 127.0.0.1 visible=true\n')
        with open(os.path.join(self.home, ".smb", "smb.conf"), "w") as f:
            f.write("[global]\n  client min protocol = SMB2\n")
        for name in ("smbnetfs.conf", "smb.conf"):
            os.chmod(os.path.join(self.home, ".smb", name), 0o600)
        env = dict(os.environ, HOME=self.home)
        if not step("mount", ["smbnetfs", self.mnt], env=env):
            return None
        path = os.path.join(self.mnt, "127.0.0.1", "qorv")
        for _ in range(50):
            if os.path.isdir(path):
                return path
            time.sleep(0.1)
        log("  the share did not appear under " + path)
        return None

    def backing(self):
        return self.share

    def down(self):
        if mounted(self.mnt):
            step("umount", ["umount", self.mnt])
        if self.smbd and self.smbd.poll() is None:
            os.killpg(self.smbd.pid, signal.SIGTERM)
            try:
                self.smbd.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.smbd.pid, signal.SIGKILL)
                self.smbd.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tst = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        log("not root: servers and mounts need root; running on a plain folder")
    else:
        status = isolated()
        if status is not None:
            return status
    base = tempfile.mkdtemp(prefix="qorv-share-")
    os.chmod(base, 0o711)
    used, share, unplug = None, None, None
    candidates = []
    if os.geteuid() == 0 and (os.environ.get("QORV_SHARE_NAMESPACE") != "1" or private_machine_state(base)):
        candidates = [Nfs(base), Samba(base, "cifs"), Samba(base, "smbnetfs")]
    status = 1
    try:
        for c in candidates:
            log("trying " + c.name)
            share = c.up()
            if share:
                used = c
                break
            c.down()
        env = dict(os.environ)
        if used:
            log("shared folder on %s: %s" % (used.name, share))
            # Unwritable at the server, under the client's feet: even root cannot change an
            # immutable file, so the server (as root) refuses every write; then given back.
            env["QORV_STATIONS_UNPLUG"] = "chattr -R +i '%s'" % used.backing()
            env["QORV_STATIONS_REPLUG"] = "chattr -R -i '%s'" % used.backing()
        else:
            share = os.path.join(base, "plain")
            os.makedirs(share)
            log("no network file system could be served here: the same tests on a plain folder " + share)
        env["QORV_STATIONS_SHARE"] = share
        p = subprocess.run([tst] + LAB_TESTS, env=env, timeout=900)
        status = p.returncode
    finally:
        if used:
            run(["chattr", "-R", "-i", used.backing()])
            used.down()
        for c in candidates:
            if getattr(c, "mnt", None) and mounted(c.mnt):
                log("still mounted: " + c.mnt)
                status = status or 1
        shutil.rmtree(base, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
