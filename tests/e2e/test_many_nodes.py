"""64 doors at once, as on a busy multi-node BBS: each node its own drop file and its own
caller on a pseudo-terminal, all sharing one door directory (one KELVAN.ERR, and activity
logs shared by nodes with the same number).  A third of the callers hang up at random
moments and some drop files are damaged."""

import os
import random
import re
import select
import shutil
import tempfile
import time
import unittest

from callharness import SANITIZED, SLOW, Call, door_sys, read_lines

NODES = 64
LOG_LINE = re.compile(r"^Kelvan: ERROR # +\d+  in Line -?\d+  ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d$")
ACTIVITY = re.compile(r"^      # POSTMETER \[[ -]\d+%\] executed at \d\d:\d\d on \d\d-\d\d-\d\d $")


class Shared:
    """The door directory all nodes run in, with one node directory per call."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="postmeter-64-")
        src = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(__file__)))), "examples", "node")
        for name in ("title.scr", "title.bbs"):
            shutil.copy(os.path.join(src, name), self.dir)
        self.nodes = {}

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def exists(self, name):
        return os.path.exists(self.path(name))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def sanitizer_reports(self):
        return [n for n in os.listdir(self.dir) if n.startswith("sanitizer.")]


class ManyNodes(unittest.TestCase):
    def test_sixty_four_calls_at_once(self):
        rng = random.Random(1994)
        shared = Shared()
        self.addCleanup(shutil.rmtree, shared.dir, True)
        plans = []
        for i in range(1, NODES + 1):
            node_number = (i - 1) % 8 + 1  # eight doors share each activity log
            posted = rng.choice([0, 3, 4, 20, 30])  # 20 of 40 logons: exactly 50%
            level = rng.choice([15, 50])
            drop = door_sys(level=level, times_on=40, posted=posted)
            rows = drop.decode("cp437").split("\r\n")
            rows[3] = str(node_number)
            rows[9] = "Caller %d" % i
            damaged = i % 10 == 0
            if damaged:
                rows[15] = "70000"  # logons beyond 16 bits: the reader's error trap
            drop = "\r\n".join(rows).encode("cp437")
            shared.write("node%d/DOOR.SYS" % i, drop)
            shared.write("door%d.cfg" % i, ("node%d/DOOR.SYS\r\nLighthouse\r\nRobin\r\n"
                                            "Quill\r\n10\r\n10\r\n20\r\n30\r\n10\r\n100\r\n1\r\n"
                                            % i).encode())
            ratio = posted * 100 // 40
            if ratio >= 50:  # the excellent level, 30, apart from the qualified one
                expected = max(level, 30)
            elif ratio >= 10:
                expected = max(level, 20)
            else:
                expected = min(level, 10)
            hang_at = rng.uniform(0.3, 5.0) if (i % 3 == 0 and not damaged) else None
            plans.append(dict(i=i, drop=drop, damaged=damaged, level=level, expected=expected,
                              hang_at=hang_at, node=node_number))

        class Dir:  # what Call needs of a node
            dir = shared.dir

        started = time.monotonic()
        calls = []
        for p in plans:
            c = Call(Dir, args=("door%d.cfg" % p["i"], "FD"))
            self.addCleanup(c.close)
            calls.append((p, c))

        deadline = started + 120 * SLOW
        pressed = set()
        while time.monotonic() < deadline:
            live = [(p, c) for p, c in calls if c.fd >= 0]
            for p, c in calls:
                if c.running():
                    c.sample_memory()
            if all(not c.running() for _, c in calls):
                break
            fds = {c.fd: (p, c) for p, c in live}
            ready = select.select(list(fds), [], [], 0.05)[0] if fds else []
            for fd in ready:
                p, c = fds[fd]
                if not c._recv(0):
                    c.hang_up()
            now = time.monotonic() - started
            for p, c in calls:
                if c.fd < 0:
                    continue
                if p["hang_at"] is not None and now >= p["hang_at"]:
                    c.hang_up()
                elif p["i"] not in pressed and "PRESS [ANY] KEY" in c.text():
                    c.send(b"\r")
                    pressed.add(p["i"])
            if not live:
                time.sleep(0.05)
        wall = time.monotonic() - started
        for p, c in calls:
            self.assertFalse(c.running(), "door %d still running" % p["i"])
            self.assertEqual(c.proc.returncode, 0, "door %d" % p["i"])

        peak = max(c.peak_kib or 0 for _, c in calls)
        self.assertGreater(peak, 0)
        print("\n64 doors: wall %.1f s, peak resident memory of one door %.1f MiB"
              % (wall, peak / 1024.0))
        if not SANITIZED:
            self.assertLess(peak, 8 * 1024, "a door used more than 8 MiB")

        activity_expected_min = 0
        for p, c in calls:
            with self.subTest(node=p["i"]):
                got = shared.read("node%d/DOOR.SYS" % p["i"])
                if p["damaged"]:
                    self.assertEqual(got, p["drop"])  # never written back
                    continue
                lines = read_lines(shared.path("node%d/DOOR.SYS" % p["i"]))
                self.assertEqual(len(lines), 52)
                self.assertEqual(lines[9], "Caller %d" % p["i"])
                allowed = {p["expected"]} if p["hang_at"] is None else {p["level"], p["expected"]}
                self.assertIn(int(lines[14]), allowed)
                if p["hang_at"] is None:
                    activity_expected_min += 1

        damaged = sum(1 for p in plans if p["damaged"])
        log = read_lines(shared.path("KELVAN.ERR"))
        self.assertEqual(len(log), damaged)
        for line in log:
            self.assertRegex(line, LOG_LINE)
        total = 0
        for n in range(1, 9):
            name = "ACTIVITY.00%d" % n
            if shared.exists(name):
                for line in read_lines(shared.path(name)):
                    self.assertRegex(line, ACTIVITY)
                    total += 1
        self.assertGreaterEqual(total, activity_expected_min)
        self.assertLessEqual(total, NODES - damaged)
        self.assertEqual(shared.sanitizer_reports(), [])
        leftovers = [n for n in os.listdir(shared.dir) if n.startswith(".")]
        for i in range(1, NODES + 1):
            leftovers += [n for n in os.listdir(shared.path("node%d" % i)) if n != "DOOR.SYS"]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
