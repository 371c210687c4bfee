"""The console's ANSI interpreter held against pyte, an independent terminal emulator: the
same byte streams must give the same characters, colours and cursor.  The streams keep to
what ANSI.SYS and a VT100 agree on (no writes in the last column, whose wrap differs; no
erase-display without a following home)."""

import os
import subprocess
import unittest

import pyte

from pty_caller import BlinkScreen, program

DUMP = program("ansisys_dump")

# pyte's colour names to PC colour numbers.
PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3,
             "red": 4, "magenta": 5, "brown": 6, "white": 7}

STREAMS = {
    "position_and_clamps":
        b"\x1b[5;10HA\x1b[99;99H\x1b[DB\x1b[0;0HC\x1b[;7HD\x1b[7HE\x1b[HF",
    "moves_stop_at_edges":
        b"\x1b[10;10H\x1b[20AU\x1b[30DL\x1b[99BD\x1b[5CR\x1b[3A\x1b[2Cx\x1b[0By",
    "colours":
        b"\x1b[3;1H\x1b[1;33;44mYellow\x1b[0m \x1b[31mred \x1b[5;32mblinkgreen"
        b"\x1b[7m rev \x1b[m plain \x1b[1;37;41m hi \x1b[0;34;47mblue\x1b[1mbright"
        b"\x1b[0m\r\n\x1b[36mcyan\x1b[35mmagenta\x1b[30;46mblack",
    "colour_codes_all":
        b"".join(b"\x1b[%d;%dm%d" % (30 + f, 40 + b, f * 8 + b)
                 for f in range(8) for b in range(8)) + b"\x1b[0m",
    "erase_line":
        b"\x1b[1;1H" + b"0123456789" * 7 + b"\r\n" + b"abcdefghij" * 7 + b"\r\n"
        + b"ABCDEFGHIJ" * 7 + b"\x1b[1;20H\x1b[44m\x1b[K\x1b[2;20H\x1b[42m\x1b[1K"
        b"\x1b[3;5H\x1b[41m\x1b[2K\x1b[0m",
    "erase_display":
        b"".join(b"\x1b[%d;1Hrow %d ..........." % (r, r) for r in range(1, 26))
        + b"\x1b[12;6H\x1b[43m\x1b[J\x1b[5;3H\x1b[45m\x1b[1J\x1b[0m",
    "clear_then_home":
        b"junk\x1b[10;10Hmore\x1b[44m\x1b[2J\x1b[HTop\x1b[0m",
    "scrolling":
        b"".join(b"line %d\r\n" % n for n in range(1, 41)) + b"last",
    "tabs_and_backspace":
        b"a\tb\tc\b\bX\r\n\t\tdeep\x08\x08up\r\n12345678\tnine",
    "unknown_sequences":
        b"A\x1b[?25lB\x1b[6nC\x1b[5zD\x1b[?7hE",
}


def pyte_model(data):
    screen = BlinkScreen(80, 25)  # pyte with SGR 5 kept (as strikethrough)
    # pyte's buffer is sparse and erasing only touches cells it holds: hold them all.
    for y in range(25):
        for x in range(80):
            screen.buffer[y][x] = screen.default_char
    stream = pyte.Stream(screen)
    stream.feed(data.decode("ascii"))
    rows = []
    for y in range(25):
        chars, attrs = [], []
        for x in range(80):
            ch = screen.buffer[y][x]
            fg = 7 if ch.fg == "default" else PC_COLOUR[ch.fg]
            bg = 0 if ch.bg == "default" else PC_COLOUR[ch.bg]
            if ch.reverse:
                fg, bg = bg, fg
            chars.append(ord(ch.data))
            attrs.append((0x80 if ch.strikethrough else 0) | (bg << 4) | (8 if ch.bold else 0) | fg)
        rows.append((chars, attrs))
    return (screen.cursor.y + 1, screen.cursor.x + 1), rows


def our_model(data, piece):
    args = [DUMP] + ([str(piece)] if piece else [])
    out = subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True,
                         timeout=30).stdout.decode("ascii").split("\n")
    _, row, col = out[0].split()
    rows = []
    for line in out[1:26]:
        chars, attrs = line.split(" ")
        rows.append((list(bytes.fromhex(chars)), list(bytes.fromhex(attrs))))
    return (int(row), int(col)), rows


@unittest.skipUnless(os.access(DUMP, os.X_OK), "ansisys_dump is not built")
class AnsiSysAgainstPyte(unittest.TestCase):
    def test_streams_agree(self):
        for name, data in STREAMS.items():
            want_cursor, want_rows = pyte_model(data)
            for piece in (None, 1, 3):
                with self.subTest(stream=name, piece=piece):
                    cursor, rows = our_model(data, piece)
                    for y in range(25):
                        self.assertEqual(bytes(rows[y][0]), bytes(want_rows[y][0]),
                                         "characters of row %d" % (y + 1))
                        for x in range(80):
                            self.assertEqual(rows[y][1][x], want_rows[y][1][x],
                                             "attribute of row %d column %d" % (y + 1, x + 1))
                    self.assertEqual(cursor, want_cursor, "cursor")


if __name__ == "__main__":
    unittest.main()
