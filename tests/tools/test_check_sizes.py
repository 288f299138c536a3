"""The size check on small trees written here: files and functions at their limits pass, one
line more fails with the file, the line, the name and the length; braces in comments, strings
and lambdas do not mislead it; the formatter's core is allowed, and only there."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check-sizes.py"


def function(head, length):
    """A function of `length` lines from its head's last line to its closing brace."""
    return head + " {\n" + "    step();\n" * (length - 2) + "}\n"


def in_namespace(text):
    return "namespace pc {\n\n" + text + "\n}  // namespace pc\n"


class CheckSizes(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="check-sizes-"))
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "src").mkdir()

    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def run_check(self):
        return subprocess.run([sys.executable, CHECK, "--root", self.root],
                              capture_output=True, text=True, timeout=60)

    def assert_passes(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def assert_fails_with(self, *texts):
        result = self.run_check()
        self.assertEqual(result.returncode, 1, result.stdout)
        for text in texts:
            self.assertIn(text, result.stdout)
        return result

    def test_a_file_of_500_lines_passes_and_one_of_501_fails(self):
        self.write("src/a/short.cpp", "int x;\n" * 500)
        self.assertEqual(self.assert_passes().stdout, "")
        self.write("src/a/long.h", "int y;\n" * 501)
        result = self.assert_fails_with("src/a/long.h: 501 lines")
        self.assertNotIn("short.cpp", result.stdout)

    def test_each_kind_of_function_is_measured_from_its_name(self):
        cases = [
            ("int add(int a, int b)", "add"),
            ("void Terminal::render(const State& state) const", "Terminal::render"),
            ("Modem::Modem(Options options) : options_(options), count_{0}", "Modem::Modem"),
            ("Modem::~Modem() noexcept", "Modem::~Modem"),
            ("template <typename T, typename = void>\nlong run(T value)", "run"),
            ("auto Link::size() const -> size_t", "Link::size"),
            ("bool Key::operator==(const Key& other) const", "Key::operator=="),
        ]
        for head, name in cases:
            with self.subTest(head=head):
                self.setUp()
                self.write("src/f.cpp", in_namespace(function(head, 80)))
                self.assertEqual(self.assert_passes().stdout, "")
                self.write("src/f.cpp", in_namespace(function(head, 81)))
                name_line = 3 + head.count("\n")
                self.assert_fails_with(f"src/f.cpp:{name_line}: {name}: 81 lines")

    def test_functions_inside_a_class_are_measured(self):
        text = ("struct Counter {\n    int count = 0;\n    int table[2] = {1, 2};\n"
                + function("    void tick()", 81) + "};\n")
        self.write("src/c.h", text)
        self.assert_fails_with("src/c.h:4: tick: 81 lines")

    def test_braces_in_comments_strings_and_directives_do_not_count(self):
        body = ('    const char* open = "{ \\" {";  // }\n'
                "    char brace = '}';  /* { */\n"
                '    const char* raw = R"x({ ")" })x";\n'
                "    int big = 1'000; char c = '{';\n"
                "#define OPEN {\n")
        self.write("src/s.cpp", "void tricky() {\n" + body * 16 + "}\n" +
                   function("void after()", 81))
        result = self.assert_fails_with("src/s.cpp:1: tricky: 82 lines",
                                        "src/s.cpp:83: after: 81 lines")
        self.assertEqual(result.stdout.count("lines (a function"), 2)

    def test_lambdas_blocks_and_tables_are_no_functions_of_their_own(self):
        lambda_ = "    auto each = [&](int i) {\n" + "        step(i);\n" * 60 + "    };\n"
        block = "    if (ready) {\n" + "        step();\n" * 8 + "    }\n"
        table = "constexpr Entry TABLE[] = {\n" + "    {1, 2},\n" * 90 + "};\n"
        def outer(extra):  # 74 lines and `extra`
            return "void outer() {\n" + lambda_ + block + "    step();\n" * extra + "}\n"
        self.write("src/l.cpp", outer(6) + table)
        self.assertEqual(self.assert_passes().stdout, "")
        self.write("src/l.cpp", outer(7) + table)
        result = self.assert_fails_with("src/l.cpp:1: outer: 81 lines")
        self.assertEqual(result.stdout.count("lines (a function"), 1)

    def test_the_formatters_core_is_allowed_and_shown_with_its_length(self):
        shutil.copytree(ROOT / "src" / "base", self.root / "src" / "base")
        result = self.assert_passes()
        self.assertRegex(result.stdout,
                         r"allowed: src/base/format\.cpp:\d+: format_core: \d+ lines: ")

    def test_the_allowance_holds_for_its_file_only(self):
        self.write("src/base/format.cpp", function("void format_core()", 81))
        self.write("src/console/format.cpp", function("void format_core()", 81))
        result = self.assert_fails_with("src/console/format.cpp:1: format_core: 81 lines")
        self.assertIn("allowed: src/base/format.cpp:1: format_core: 81 lines", result.stdout)


if __name__ == "__main__":
    unittest.main()
