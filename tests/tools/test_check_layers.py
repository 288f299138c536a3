"""The layer check on a copy of the tree: it passes on the tree as it is and fails, naming the
file and the rule, on each kind of wrong include added to the copy."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check-layers.py"


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="check-layers-"))
        self.addCleanup(shutil.rmtree, self.root)
        shutil.copytree(ROOT / "src", self.root / "src")
        shutil.copy(ROOT / "CONTRIBUTING.md", self.root)

    def run_check(self):
        return subprocess.run([sys.executable, CHECK, "--root", self.root],
                              capture_output=True, text=True, timeout=60)

    def add_line(self, relative, line):
        path = self.root / relative
        path.write_text(path.read_text() + line + "\n")

    def test_the_tree_keeps_the_rules(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_wrong_include_fails_with_its_file_and_rule(self):
        cases = [
            ("src/console/console.cpp", '#include "shell/program.h"',
             "shell/ is above console/ in the layer order and 'console -> shell/program.h' "
             "is not an allowed edge"),
            ("src/serial/com.cpp", '#include "calls/calls.h"', "calls/ is above serial/"),
            ("src/platform/pc/pc.cpp", '#include "console/console.h"',
             "platform/ includes only platform/"),
            ("src/platform/pc/pc.cpp", '#include "platform/linux/terminal.h"',
             "the machine-independent platform/ does not include platform/linux/"),
            ("src/platform/headless/headless_machine.cpp", '#include "platform/linux/signals.h"',
             "platform/headless/ does not include platform/linux/"),
            ("src/calls/calls.cpp", '#include "platform/machine.h"',
             "the program includes only platform/pc.h"),
            ("src/transfer/transfer.cpp", "#include <unistd.h>",
             "system headers are included only in platform/"),
            ("src/platform/linux/linux_machine.cpp", "#include <ncursesw/curses.h>",
             "ncurses is included only in platform/linux/terminal.cpp"),
        ]
        for relative, include, rule in cases:
            with self.subTest(include=include, file=relative):
                self.setUp()
                self.add_line(relative, include)
                result = self.run_check()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(relative + ":", result.stdout)
                self.assertIn(include.split()[1], result.stdout)
                self.assertIn(rule, result.stdout)

    def test_an_allowed_edge_is_allowed_only_while_it_is_listed(self):
        contributing = self.root / "CONTRIBUTING.md"
        text = contributing.read_text()
        line = next(l for l in text.splitlines() if "calls -> shell/messages.h" in l)
        contributing.write_text(text.replace(line + "\n", ""))
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/calls/calls.cpp:", result.stdout)
        self.assertIn("'calls -> shell/messages.h' is not an allowed edge", result.stdout)

    def test_an_edge_allowed_for_one_file_is_not_allowed_for_its_folder(self):
        self.add_line("src/shell/program.cpp", '#include "platform/linux/linux_machine.h"')
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/shell/program.cpp:", result.stdout)
        self.assertNotIn("src/shell/main.cpp", result.stdout)


if __name__ == "__main__":
    unittest.main()
