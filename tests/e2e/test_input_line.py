"""The caller's line editing on the real input routine, read back with pyte: echo in the
echo colour, word wrap at the right edge, backspace within a row and back into the row
before, and the answer handed back whole."""

import os
import unittest

from callharness import Call, Node

PROGRAM = os.path.join(os.environ.get("POSTMETER_BUILD_DIR", ""), "input_line")


@unittest.skipUnless(os.access(PROGRAM, os.X_OK), "input_line not built")
class LineEditing(unittest.TestCase):
    def setUp(self):
        self.node = Node()
        self.addCleanup(self.node.remove)
        self.c = Call(self.node, args=(), binary=PROGRAM)
        self.addCleanup(self.c.close)
        self.assertTrue(self.c.wait_text("Say something:"), self.c.text())

    def type(self, data):
        for b in data:
            self.c.send(bytes([b]))
            self.c.pump(0.01)

    def test_echo_backspace_and_answer(self):
        self.type(b"hello wrld\x08\x08\x08orld")
        self.assertTrue(self.c.wait_text("Say something: hello world"), self.c.text())
        # Echoed in light green (10) on black.
        r, k = self.c.find("hello world")
        self.assertEqual(self.c.cell(r, k)[1:4], ("green", "black", True))
        self.type(b"\r")
        self.assertEqual(self.c.wait_exit(), 0)
        self.assertIn("ANSWER=[hello world]", self.c.row(20))

    def test_word_wrap_and_backspace_into_the_row_before(self):
        # The prompt takes 15 columns; 13 words of five letters and a blank reach past 80.
        words = b"".join(b"word%c " % (ord("a") + i) for i in range(13))
        self.type(words + b"tail")
        self.assertTrue(self.c.wait_text("tail"), self.c.text())
        row3, row4 = self.c.row(3), self.c.row(4)
        # The word that crossed the edge moved down whole: no word is split between rows.
        # "wordk" would end in column 80, so it moved down whole.
        self.assertTrue(row3.rstrip().endswith("wordj"), row3)
        self.assertTrue(row4.startswith("wordk wordl wordm tail"), row4)
        # Backspace over the whole new row goes back up to the end of the row before;
        # one more takes its breaking blank.
        self.type(b"\x08" * len(b"wordk wordl wordm tail") + b"\x08")
        self.type(b"X")
        self.assertTrue(self.c.wait_text("wordjX"), self.c.text())
        self.assertEqual(self.c.row(4).strip(), "")
        self.type(b"\r")
        self.assertEqual(self.c.wait_exit(), 0)
        answer = "".join("word%s " % chr(ord("a") + i) for i in range(9)) + "wordjX"
        self.assertIn("ANSWER=[" + answer + "]", self.c.row(20))


if __name__ == "__main__":
    unittest.main()
