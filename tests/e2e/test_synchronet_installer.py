"""The sample node's install-xtrn.ini, read as Synchronet's installer reads it: the root
keys, one [prog:CODE] section of keys the installer knows, its settings and type evaluated
with the names Synchronet's JavaScript defines (which differ from its C ones: an unknown
name stops the installer with a ReferenceError and nothing installed), a command line
within the installer's limit that starts the sample start script in the door's directory,
and a category that a new Synchronet has."""

import os
import re
import unittest

from callharness import SAMPLE_NODE

INI = os.path.join(SAMPLE_NODE, "install-xtrn.ini")

# The XTRN_* names of exec/load/sbbsdefs.js in Synchronet's public source
# (github.com/SynchronetBBS/sbbs), as the installer eval()s them.  Settings bits: as at
# commit 1f3adf33c484b52e6906e62c66b6611098c0ae87 (bits 0 to 16) and in the file's 3.20+
# form (bits 17 to 24, beside `require('userdefs.js')`).  Drop-file types: that 3.20+ form,
# where 3 is XTRN_GAP, the 52-line DOOR.SYS (src/sbbs3's C enum calls it XTRN_DOOR_SYS and
# gives the name XTRN_GAP to the 31-line one, 8, which the JavaScript calls XTRN_UTI).
XTRN_SETTINGS = {
    "XTRN_MULTIUSER": 1 << 0, "XTRN_ANSI": 1 << 1, "XTRN_IO_INTS": 1 << 2,
    "XTRN_MODUSERDAT": 1 << 3, "XTRN_WWIVCOLOR": 1 << 4, "XTRN_EVENTONLY": 1 << 5,
    "XTRN_STARTUPDIR": 1 << 6, "XTRN_REALNAME": 1 << 7, "XTRN_SWAP": 1 << 8,
    "XTRN_FREETIME": 1 << 9, "XTRN_QUICKBBS": 1 << 10, "XTRN_EXPANDLF": 1 << 11,
    "XTRN_QUOTEALL": 1 << 12, "XTRN_QUOTENONE": 1 << 13, "XTRN_NATIVE": 1 << 14,
    "XTRN_STRIPKLUDGE": 1 << 15, "XTRN_CHKTIME": 1 << 16, "XTRN_LWRCASE": 1 << 17,
    "XTRN_SH": 1 << 18, "XTRN_PAUSE": 1 << 19, "XTRN_NOECHO": 1 << 20,
    "XTRN_QUOTEWRAP": 1 << 21, "XTRN_SAVECOLUMNS": 1 << 22, "XTRN_UTF8": 1 << 23,
    "XTRN_TEMP_DIR": 1 << 24,
}
XTRN_TYPES = {
    "XTRN_NONE": 0, "XTRN_SBBS": 1, "XTRN_WWIV": 2, "XTRN_GAP": 3, "XTRN_RBBS": 4,
    "XTRN_WILDCAT": 5, "XTRN_PCBOARD": 6, "XTRN_SPITFIRE": 7, "XTRN_UTI": 8, "XTRN_SR": 9,
    "XTRN_RBBS1": 10, "XTRN_TRIBBS": 11, "XTRN_DOOR32": 12,
}
DOOR_SYS_52 = XTRN_TYPES["XTRN_GAP"]
# What the README's Synchronet recipe sets: Native Executable, I/O Method Standard, Modify
# User Data, Multiple Concurrent Users; the drop file in the node directory (neither the
# start-up nor the temp directory).
WANTED = {"XTRN_NATIVE", "XTRN_IO_INTS", "XTRN_MODUSERDAT", "XTRN_MULTIUSER"}

# exec/install-xtrn.js (Synchronet 3.21a, commit e92b4873ff127eb7e1b2f51adc6cdb5024b6bf44):
# the keys it reads for a [prog:<code>] item, and the limits its header gives.
PROG_KEYS = {"name", "cats", "cmd", "clean_cmd", "settings", "ars", "execution_ars", "type",
             "event", "cost", "startup_dir", "textra", "max_time",
             # read by the installer alone
             "note", "fail", "prompt", "required", "last", "done"}
ROOT_KEYS = {"name", "desc", "by", "cats", "subs", "inst"}
CMD_MAX, NAME_MAX, CODE_MAX, ROOT_TEXT_MAX = 63, 40, 8, 79
# The sections of a new Synchronet's ctrl/xtrn.ini that every caller sees ([sec:MAIN],
# [sec:GAMES]; Operator is the sysops'), which Cats names by their codes.  A name it does
# not find makes the installer ask for one, for ever when its input is closed.
NEW_SYSTEM_SECTIONS = {"main", "games"}


def read_ini(path):
    """Sections of key -> value, as Synchronet's ini reader takes them: ";" lines are
    comments, keys have no letter case, blanks around "=" and at the ends are dropped."""
    sections = {None: {}}
    current = None
    with open(path, encoding="ascii") as f:
        for line in f.read().splitlines():
            text = line.strip()
            if not text or text.startswith(";"):
                continue
            m = re.fullmatch(r"\[([^\]]+)\]", text)
            if m:
                current = m.group(1)
                sections[current] = {}
                continue
            key, sep, value = text.partition("=")
            assert sep, "not a key = value line: %r" % line
            sections[current][key.strip().lower()] = value.strip()
    return sections


def evaluate(expression, names):
    """The value install-xtrn.js's eval() gives: names joined by "|", or a number."""
    value = 0
    for part in expression.split("|"):
        part = part.strip()
        if re.fullmatch(r"\d+", part):
            value |= int(part)
        elif part in names:
            value |= names[part]
        else:
            raise NameError("ReferenceError: %s is not defined" % part)
    return value


class InstallXtrnIni(unittest.TestCase):
    def setUp(self):
        self.ini = read_ini(INI)
        progs = [s for s in self.ini if s and s.lower().startswith("prog:")]
        self.assertEqual(len(progs), 1, list(self.ini))
        self.code = progs[0].split(":", 1)[1]
        self.prog = self.ini[progs[0]]

    def test_the_root_keys_name_the_door_and_a_category_a_new_system_has(self):
        root = self.ini[None]
        self.assertLessEqual(set(root), ROOT_KEYS)
        self.assertEqual(root["name"], "Postmeter")
        for key in ("name", "desc"):
            self.assertLessEqual(len(root[key]), ROOT_TEXT_MAX, key)
        cats = [c.strip().lower() for c in root["cats"].split(",")]
        self.assertTrue(cats and set(cats) <= NEW_SYSTEM_SECTIONS, cats)

    def test_the_program_section_holds_only_keys_the_installer_reads(self):
        self.assertLessEqual(set(self.prog), PROG_KEYS)
        self.assertRegex(self.code, r"^[A-Z0-9]{1,%d}$" % CODE_MAX)
        self.assertLessEqual(len(self.prog["name"]), NAME_MAX)
        # No start-up directory: the installer takes the ini's own, the door's directory,
        # where start.sh, door.cfg and the title screens are.
        self.assertNotIn("startup_dir", self.prog)

    def test_settings_are_the_readmes_and_only_names_synchronet_defines(self):
        settings = evaluate(self.prog["settings"], XTRN_SETTINGS)
        wanted = 0
        for name in WANTED:
            wanted |= XTRN_SETTINGS[name]
        self.assertEqual(settings, wanted)

    def test_the_drop_file_is_the_52_line_door_sys(self):
        self.assertEqual(evaluate(self.prog["type"], XTRN_TYPES), DOOR_SYS_52)

    def test_the_command_starts_the_sample_start_script_with_the_node_and_pause(self):
        cmd = self.prog["cmd"]
        self.assertLessEqual(len(cmd), CMD_MAX)
        words = cmd.split()
        # Resolved from the start-up directory: a name there, not a path from elsewhere.
        self.assertIn(words[0], ("start.sh", "./start.sh"))
        script = os.path.join(SAMPLE_NODE, "start.sh")
        self.assertTrue(os.access(script, os.X_OK))
        self.assertEqual(words[1:], ["%#", "PAUSE"])  # %#: Synchronet's node number


if __name__ == "__main__":
    unittest.main()
