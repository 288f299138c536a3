#!/usr/bin/env python3
"""Checks the sizes of the sources under src/: no file over 500 lines, no function over 80.

Functions are found by matching braces in the code with its comments, string and character
literals and preprocessor lines blanked out. A "{" at namespace or class scope that follows a
parameter list (a ")" and perhaps const, noexcept, override, a trailing return type or a
constructor's initialisers) opens a function's body; the lambdas and blocks inside belong to
that function. A function's length is its lines from the line of its name to the line of its
closing brace; a file's length is its number of lines.

    tools/check-sizes.py [--root DIR]

Prints one line for each file or function over its limit, with its length, and exits 1 when
one of them is not in ALLOWED; those in ALLOWED are printed too, with the reason they stay.
"""
import argparse
import pathlib
import re
import sys

FILE_LIMIT = 500
FUNCTION_LIMIT = 80

# (file, function) -> why it may stay longer than FUNCTION_LIMIT.
ALLOWED = {
    ("src/base/format.cpp", "format_core"):
        "the formatter's core: one pass over the format whose flags, width, precision, "
        "conversion and padding share the directive's state",
}

QUALIFIERS = re.compile(
    r"(?:\s*(?:const|volatile|noexcept\s*(?:\([^()]*\))?|noexcept|override|final|mutable"
    r"|&&?|->[^{};]*|requires[^{};]*))*\s*")
CLASS_HEAD = re.compile(r"(?:template\s*<[^{};]*>\s*)?(?:class|struct|union|enum)\b[^(]*")
NAME = re.compile(
    r"((?:[A-Za-z_]\w*\s*(?:<[^<>]*>)?\s*::\s*)*~?(?:operator\s*\S+?|[A-Za-z_]\w*))\s*$")
ASSIGNMENT = re.compile(r"(?<![=!<>])=(?!=)")
RAW_PREFIX = re.compile(r"(?:^|[^\w])(?:u8|u|U|L)?R$")
NUMBER_END = re.compile(r"(?:^|[^\w])\d[\w']*$")


def blank(text):
    """The text with comments, string and character literals and preprocessor lines turned
    into spaces, newlines kept, so that offsets and line numbers stay those of the file."""
    out = list(text)
    i, n = 0, len(text)

    def clear(start, end):
        for k in range(start, min(end, n)):
            if out[k] != "\n":
                out[k] = " "

    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if at_line_start and c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":  # a directive, with its continuation lines
            end = i
            while end < n and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            clear(i, end)
            i = end
            continue
        at_line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            clear(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            clear(i, end)
            i = end
        elif c == '"' and RAW_PREFIX.search(text[max(0, i - 3):i]):
            delimiter_end = text.find("(", i)
            closing = ")" + text[i + 1:delimiter_end] + '"'
            end = text.find(closing, delimiter_end)
            end = n if end < 0 else end + len(closing)
            clear(i, end)
            i = end
        elif c == '"' or (c == "'" and not NUMBER_END.search(text[max(0, i - 40):i])):
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            clear(i + 1, end)
            i = end + 1
        else:
            i += 1
    return "".join(out)


def top_level_paren(head):
    """The offset of the first "(" outside brackets in head, and of its matching ")"."""
    depth, start = 0, None
    for k, c in enumerate(head):
        if c == "(":
            if depth == 0 and start is None:
                start = k
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0 and start is not None:
                return start, k
    return None


def without_template(head):
    """head without its leading "template <...>", whose default arguments hold "="."""
    match = re.match(r"\s*template\s*<", head)
    if match is None:
        return head
    depth = 1
    for k in range(match.end(), len(head)):
        depth += {"<": 1, ">": -1}.get(head[k], 0)
        if depth == 0:
            return head[k + 1:]
    return head


def classify(head):
    """What a "{" at namespace or class scope opens after head: ("function", name offset,
    name), ("init", ...) for a brace among a constructor's initialisers, ("namespace",),
    ("class",) or ("block",) for an initialiser list or anything else."""
    stripped = head.strip()
    if re.match(r"(?:inline\s+)?namespace\b", stripped):
        return ("namespace",)
    if re.fullmatch(r'extern\s*(?:"")?', stripped):  # extern "C" {
        return ("namespace",)
    if CLASS_HEAD.fullmatch(stripped):
        return ("class",)
    parens = top_level_paren(head)
    if parens is None:
        return ("block",)
    start, end = parens
    before = head[:start]
    if before.rstrip().endswith("operator"):  # operator(): the parameters come next
        parens = top_level_paren(head[end + 1:])
        if parens is None:
            return ("block",)
        start, end = parens[0] + end + 1, parens[1] + end + 1
        before = head[:start]
    name = NAME.search(before)
    declaration = without_template(before)
    if name is None or ("operator" not in before and ASSIGNMENT.search(declaration)):
        return ("block",)
    rest = head[end + 1:]
    if QUALIFIERS.fullmatch(rest):
        return ("function", name.start(1), re.sub(r"\s+", "", name.group(1)))
    if re.match(r"\s*:(?!:)", rest):
        kind = "function" if rest.rstrip().endswith((")", "}")) else "init"
        return (kind, name.start(1), re.sub(r"\s+", "", name.group(1)))
    return ("block",)


def functions(text):
    """(name, first line, length) of every function body in the C++ text."""
    code = blank(text)
    line_starts = [0] + [k + 1 for k, c in enumerate(code) if c == "\n"]

    def line_of(offset):
        lo, hi = 0, len(line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    found, stack, head_start = [], [], 0
    for k, c in enumerate(code):
        inside = any(kind[0] in ("function", "block") for kind in stack)
        if c == "{":
            if inside:
                stack.append(("inner",))
                continue
            kind = classify(code[head_start:k])
            if kind[0] in ("function", "init"):
                kind = (kind[0], line_of(head_start + kind[1]), kind[2])
            stack.append(kind)
            if kind[0] != "init":
                head_start = k + 1
        elif c == "}":
            kind = stack.pop() if stack else ("block",)
            if kind[0] == "function":
                found.append((kind[2], kind[1], line_of(k) - kind[1] + 1))
            if kind[0] != "init":
                head_start = k + 1
        elif c == ";" and not inside:
            head_start = k + 1
    return found


def check(root):
    """(violations, allowed) as printable lines, and notes on allowances no longer needed."""
    violations, allowed, notes, used = [], [], [], set()
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8")
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if lines > FILE_LIMIT:
            violations.append(f"{relative}: {lines} lines (a file has at most {FILE_LIMIT})")
        for name, line, length in functions(text):
            if length <= FUNCTION_LIMIT:
                continue
            where = f"{relative}:{line}: {name}: {length} lines"
            reason = ALLOWED.get((relative, name))
            if reason is None:
                violations.append(f"{where} (a function has at most {FUNCTION_LIMIT})")
            else:
                allowed.append(f"allowed: {where}: {reason}")
                used.add((relative, name))
    for key in sorted(set(ALLOWED) - used):
        notes.append(f"note: '{key[1]}' in {key[0]} is allowed but no longer over "
                     f"{FUNCTION_LIMIT} lines")
    return violations, allowed, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    violations, allowed, notes = check(parser.parse_args().root)
    for line in allowed + violations:
        print(line)
    for note in notes:
        print(note, file=sys.stderr)
    if violations:
        print(f"{len(violations)} file(s) or function(s) over their limit (CONTRIBUTING.md, Sizes)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
