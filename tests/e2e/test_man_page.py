"""The man page as man(1) shows it on an 80-column terminal: nothing wider than the
terminal, and no path, file name or command broken across lines, so that what a sysop
copies from it is what the door needs."""

import os
import re
import shutil
import subprocess
import unittest

from callharness import SOURCE

PAGE = os.path.join(SOURCE, "doc", "postmeter.1")
MAN = shutil.which("man")

# Macros whose arguments are set one after another without a blank between them.
ALTERNATING = {".BR", ".BI", ".IB", ".IR", ".RB", ".RI"}
ESCAPES = [(r"\-", "-"), (r"\ ", "\0"), (r"\%", ""), (r"\:", ""), (r"\&", ""),
           (r"\(dq", '"'), (r"\(mu", "×"), (r"\(12", "½"), (r"\e", "\\")]


def macro_args(rest):
    return [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', rest)]


def source_text():
    """The page's words as they are meant to be read, an unbreakable blank kept as NUL."""
    out = []
    with open(PAGE, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith('.\\"'):
                continue
            if line.startswith("."):
                name, _, rest = line.partition(" ")
                if name in ALTERNATING:
                    line = "".join(macro_args(rest))
                elif name in (".B", ".I"):
                    line = " ".join(macro_args(rest))
                else:
                    continue
            line = re.sub(r"\\f[BIRP]", "", line)
            for escape, text in ESCAPES:
                line = line.replace(escape, text)
            out.append(line)
    return "\n".join(out)


def names_in(text):
    """Paths, file names with a directory part, and commands held together on purpose."""
    names = set()
    for word in text.split():
        word = word.strip(".,;:()[]\"'")
        if "\0" in word:
            continue
        if "/" in word and re.search(r"[A-Za-z]", word) and not word.startswith("$"):
            names.add(word)
    # Each run of words joined by unbreakable blanks is one command.
    for run in re.findall(r"\S*\0\S*(?:\0\S*)*", text):
        names.add(run.strip(".,;:()").replace("\0", " "))
    return names


@unittest.skipUnless(MAN, "man is not installed")
class ManPageAt80Columns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = {**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": "", "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8"}
        r = subprocess.run([MAN, "-l", PAGE], env=env, capture_output=True, timeout=60)
        cls.status, cls.errors = r.returncode, r.stderr.decode("utf-8", "replace")
        # Overstrikes (bold, underline) from a man that keeps the formatting.
        cls.lines = re.sub(r".\x08", "", r.stdout.decode("utf-8")).splitlines()

    def test_it_renders_without_complaint(self):
        self.assertEqual(self.status, 0, self.errors)
        self.assertEqual(self.errors, "")
        self.assertGreater(len(self.lines), 100)

    def test_no_line_is_wider_than_the_terminal(self):
        wide = [line for line in self.lines if len(line) > 80]
        self.assertEqual(wide, [])

    def test_the_synopsis_is_set_as_written(self):
        # Each form of the command line on lines of its own, its words one blank apart (not
        # spread to the margin), a long one going on indented below it.
        start = self.lines.index("SYNOPSIS") + 1
        end = next(i for i in range(start, len(self.lines)) if self.lines[i] == "")
        synopsis = self.lines[start:end]
        self.assertEqual([l for l in synopsis if "  " in l.strip()], [], synopsis)
        forms = [l.strip() for l in synopsis if l.startswith("       postmeter")]
        self.assertEqual([" ".join(f.split()[:2]) for f in forms],
                         ["postmeter door.cfg", "postmeter LOCAL", "postmeter --check",
                          "postmeter --attach", "postmeter --help|-h|--version"], synopsis)

    def test_no_line_ends_in_a_hyphen(self):
        # A hyphenated word or one broken after its own hyphen (enigma-bbs, postmeter-tmp).
        broken = [line for line in self.lines if re.search(r"[-\u2010\u00ad]$", line)]
        self.assertEqual(broken, [])

    def test_every_path_and_command_stands_whole_on_one_line(self):
        names = names_in(source_text())
        # The page's own examples must be among them, or the test looks at nothing.
        for expected in ("/usr/local/etc/postmeter/door.cfg",
                         "/enigma-bbs/drop/node%PCBNODE%/DOOR.SYS",
                         "/wwiv/e/%PCBNODE%/temp/door.sys",
                         "/bbs/doors/postmeter/start.sh %N REMOTE PAUSE WWIV",
                         "postmeter --help"):
            self.assertIn(expected, names)
        words = set()
        for line in self.lines:
            words.update(w.strip(".,;:()[]\"'") for w in line.split())
        page = "\n".join(" ".join(line.split()) for line in self.lines)
        missing = [n for n in sorted(names)
                   if (n not in words if " " not in n else n not in page)]
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
