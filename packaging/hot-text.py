#!/usr/bin/python3
"""Keeps packaging/hot-text.ld, the list of the code one call of the portable program runs.

  hot-text.py names PROGRAM SOURCE_DIR [MODE]   names of the functions one call runs
  hot-text.py script PROGRAM LINK_MAP NAMES     the linker script for those names

PROGRAM is build/static/postmeter (not stripped); LINK_MAP is its map (relink it with
-Wl,-Map,FILE).  "names" makes one call on a pseudo-terminal as an ANSI caller, in a copy of
examples/node: MODE callgrind (the default) lists every function valgrind saw run; MODE faults
lists, from perf's page faults of a native call, the functions that still fault outside the
first text segment (code valgrind's processor never picks: the string routines for this
processor, the vDSO set-up).  Add the latter, relink and repeat until it lists nothing new.
"""
import bisect, fcntl, os, pty, re, select, shutil, struct, subprocess, sys, tempfile, termios


def call(argv, source):
    """One call of argv (ending with the door's own arguments) in a fresh copy of the node."""
    d = tempfile.mkdtemp(prefix="hot-text")
    try:
        node = os.path.join(d, "node")
        shutil.copytree(os.path.join(source, "examples", "node"), node)
        drop = os.path.join(node, "DOOR.SYS")
        data = open(drop, "rb").read()
        open(drop, "wb").write(b"COM1:" + data[data.index(b"\r\n"):])
        os.environ["XDG_RUNTIME_DIR"] = d
        os.environ["TERM"] = "xterm"
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(node)
            os.execvp(argv[0], argv)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        out, pressed = b"", False
        while True:
            r, _, _ = select.select([fd], [], [], 60)
            try:
                chunk = os.read(fd, 65536) if r else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            out += chunk
            if b"\x1b[6n" in chunk:
                os.write(fd, b"\x1b[1;1R")
            if not pressed and b"PRESS [ANY] KEY" in out:
                os.write(fd, b"\r")
                pressed = True
        _, status = os.waitpid(pid, 0)
        if not pressed or status != 0:
            sys.exit("the call did not run through to its key prompt and a clean end")
    finally:
        shutil.rmtree(d, ignore_errors=True)


def symbols(program):
    out = subprocess.run(["nm", "-n", program], capture_output=True, text=True, check=True)
    syms = []
    for line in out.stdout.splitlines():
        p = line.split()
        if len(p) == 3 and p[1] in "tTwWi":
            syms.append((int(p[0], 16), p[2]))
    return syms


def code_segments(program):
    out = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True, check=True)
    return [(int(p[2], 16), int(p[2], 16) + int(p[5], 16))
            for p in (l.split() for l in out.stdout.splitlines())
            if p and p[0] == "LOAD" and p[-2] == "E"]


def names(program, source, mode):
    door = [os.path.abspath(program), "door.cfg", "FD"]
    with tempfile.TemporaryDirectory() as t:
        if mode == "callgrind":
            out = os.path.join(t, "cg.out")
            call(["valgrind", "-q", "--tool=callgrind", "--demangle=no",
                  "--callgrind-out-file=" + out] + door, source)
            found = set()
            for line in open(out):
                m = re.match(r"^c?fn=\(\d+\)(?: (.*))?$", line.rstrip("\n"))
                if m and m.group(1) and not m.group(1).startswith(("0x", "(below")):
                    found.add(re.sub(r"'\d+$", "", m.group(1)))
        else:
            data = os.path.join(t, "pf.data")
            call(["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o", data] +
                 door, source)
            out = subprocess.run(["perf", "script", "-i", data, "-F", "addr"],
                                 capture_output=True, text=True, check=True).stdout
            syms = symbols(program)
            starts = [a for a, _ in syms]
            rest = code_segments(program)[1:]
            found = set()
            for line in out.split():
                a = int(line, 16)
                i = bisect.bisect_right(starts, a) - 1
                if i >= 0 and any(s <= a < e for s, e in rest):
                    found.add(syms[i][1])
    print("\n".join(sorted(found)))


def script(program, link_map, names_file):
    sections = []  # (address, size, section, object) of each code input section
    pending = None
    for line in open(link_map):
        m = re.match(r"^ (\.text\S*)\s*$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+\.(?:o|a\(.*\)))\s*$",
                     line)
        name = (m.group(1) or pending) if m else None
        pending = None
        if m and name and int(m.group(2), 16) and int(m.group(3), 16):
            sections.append((int(m.group(2), 16), int(m.group(3), 16), name, m.group(4)))
    sections.sort()
    starts = [s[0] for s in sections]
    by_name = {}
    for a, n in symbols(program):
        by_name.setdefault(n, []).append(a)
    hot = set()
    for n in open(names_file).read().split():
        for a in by_name.get(n, []):
            i = bisect.bisect_right(starts, a) - 1
            if i >= 0 and a < sections[i][0] + sections[i][1]:
                hot.add(sections[i][2:])
    lines = set()
    for name, obj in hot:
        m = re.match(r".*/(lib[^/(]+\.a)\((.*)\)$", obj)
        if m and m.group(1) != "libpostmeter_core_static.a":
            lib, o = m.groups()
            lines.add(f"*{lib}:{o}({name})")
            # A string routine comes in one object per processor kind: keep the kinds a
            # machine of today picks, whichever one ran here.
            kind = re.match(r"(.+?)-(avx2|avx|evex|sse2|sse4_2|ssse3)", o)
            if kind and lib == "libc.a":
                for k in ("evex", "avx"):
                    lines.add(f"*{lib}:{kind.group(1)}-{k}*.o(.text .text.*)")
        elif name.startswith(".text.") and len(name) > 6:
            lines.add(f"*({name})")  # a function of its own section: its name is enough
        else:
            lines.add(f"*{obj.split('/')[-1]}({name})")
    print("/* The code a call on the caller's line runs, apart from the rest, which goes to a")
    print("   segment of its own.  Made by packaging/hot-text.py from a profile of one call; a")
    print("   function missing here still works, it only costs the memory of the code around it")
    print("   again (bench/call_floor_bench.cpp measures it). */")
    print("SECTIONS\n{\n  .text.call :\n  {")
    for l in sorted(lines):
        print("    " + l)
    print("  }\n  . = ALIGN(CONSTANT (MAXPAGESIZE)) + CONSTANT (MAXPAGESIZE);\n}")
    print("INSERT BEFORE .text;")


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "names":
        names(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "callgrind")
    elif len(sys.argv) == 5 and sys.argv[1] == "script":
        script(*sys.argv[2:5])
    else:
        sys.exit(__doc__)
