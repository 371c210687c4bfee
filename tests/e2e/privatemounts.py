"""A mount namespace with a /tmp and a /run of its own, for the tests of the attach
directories that live there (/tmp/postmeter-<uid>, /run/postmeter): whatever other
programs or other users' doors on the machine keep in /tmp is not seen, and nothing the
test puts there is left behind.  Needs root and unshare; a test skips without them.

The namespace is held by one sleeping process.  A program joins it through enter(), a
preexec_fn; the test looks at its files from outside through outside(path)."""

import ctypes
import os
import shlex
import shutil
import subprocess

from callharness import BINARY

UNSHARE = "/usr/bin/unshare"
NSENTER = "/usr/bin/nsenter"
CLONE_NEWNS = 0x00020000
_libc = ctypes.CDLL(None, use_errno=True)


def available():
    return os.geteuid() == 0 and all(os.access(p, os.X_OK) for p in (UNSHARE, NSENTER))


WHY = "needs root, unshare and nsenter: a mount namespace with its own /tmp and /run"


class PrivateMounts:
    def __init__(self):
        self.holder = subprocess.Popen(
            [UNSHARE, "--mount", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o mode=1777 none /tmp && mount -t tmpfs -o mode=755 none /run"
             " && echo ready && exec sleep 86400"],
            stdout=subprocess.PIPE, text=True)
        ready = self.holder.stdout.readline().strip()
        if ready != "ready":
            self.close()
            raise AssertionError("no mount namespace of its own")
        self.root = "/proc/%d/root" % self.holder.pid
        # The door as every user can run it, inside.
        os.mkdir(self.outside("/tmp/bin"), 0o755)
        shutil.copy2(BINARY, self.outside("/tmp/bin/postmeter"))
        os.chmod(self.outside("/tmp/bin/postmeter"), 0o755)
        self.binary = "/tmp/bin/postmeter"

    def outside(self, path):
        """A path of the namespace as the test, outside it, reaches it."""
        return self.root + path

    def enter(self, cwd="/", uid=None):
        """A preexec_fn: the child joins the namespace, goes to cwd, and becomes uid."""
        ns = "/proc/%d/ns/mnt" % self.holder.pid

        def preexec():
            fd = os.open(ns, os.O_RDONLY)
            if _libc.setns(fd, CLONE_NEWNS) != 0:
                os._exit(126)
            os.close(fd)
            os.chdir(cwd)
            if uid is not None:
                os.setgroups([])
                os.setgid(uid)
                os.setuid(uid)
        return preexec

    def run(self, argv, env=None, uid=None):
        return subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60,
                              preexec_fn=self.enter(uid=uid))

    def shell_words(self, argv):
        """argv inside the namespace, as words for a shell (a tmux pane's command)."""
        return " ".join(shlex.quote(a) for a in
                        [NSENTER, "-t", str(self.holder.pid), "-m", "--", *argv])

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()


def without_runtime_dir(extra=None):
    """This environment without XDG_RUNTIME_DIR, as under sudo."""
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    env.update(extra or {})
    return env
