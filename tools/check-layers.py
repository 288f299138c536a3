#!/usr/bin/env python3
"""Checks every #include under src/ against the layer rules of CONTRIBUTING.md.

The rules are read from the block in CONTRIBUTING.md that starts with the line "layers:":
the program's folders bottom-up, then one "allow:" line for each include that goes up the
order (or into platform/ beyond pc.h) because a table of the design needs it. A folder may
include its own headers and those of the folders below it; platform/ includes only platform/
and the program only platform/pc.h of it; the machine-independent part of platform/ includes
neither machine, nor does one machine include the other; system headers (<...h>) stand only in
platform/, ncurses only in platform/linux/terminal.cpp.

    tools/check-layers.py [--root DIR]

Prints one line a broken rule, naming the file, the line, the include and the rule, and exits
1; exits 0 when every include keeps the rules.
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CURSES = re.compile(r"^n?cursesw?(\.h|/)|^ncursesw?/")
MACHINES = ("linux", "headless")


def read_rules(contributing):
    """The layer order and the allowed edges {(folder or file, header): reason}."""
    order, allowed = None, {}
    for line in contributing.read_text(encoding="utf-8").splitlines():
        words = line.split()
        if words[:1] == ["layers:"]:
            order = words[1:]
        elif words[:1] == ["allow:"] and len(words) >= 4 and words[2] == "->":
            allowed[(words[1], words[3])] = " ".join(words[4:])
    if not order:
        raise SystemExit(f"{contributing}: no 'layers:' line, so no rules to check")
    return order, allowed


def folder_of(path):
    """src/calls/calls.cpp -> calls; platform/linux/x.h -> platform."""
    return path.split("/")[0]


def machine_of(path):
    """platform/linux/x.cpp -> linux; platform/pc.h -> None."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[1] in MACHINES else None


def broken_rule(source, header, order, allowed):
    """The rule that source (relative to src/) breaks by including "header", or None."""
    if (source, header) in allowed:
        return None
    src_folder, dst_folder = folder_of(source), folder_of(header)
    if (src_folder, header) in allowed:
        return None
    if src_folder == "platform":
        if dst_folder != "platform":
            return "platform/ includes only platform/"
        here, there = machine_of(source), machine_of(header)
        if there is not None and here != there:
            where = f"platform/{here}/" if here else "the machine-independent platform/"
            return f"{where} does not include platform/{there}/"
        return None
    if dst_folder == "platform":
        return None if header == "platform/pc.h" else "the program includes only platform/pc.h"
    if src_folder == dst_folder:
        return None
    for folder in (src_folder, dst_folder):
        if folder not in order:
            return f"{folder}/ has no place in the layer order"
    if order.index(dst_folder) < order.index(src_folder):
        return None
    return (f"{dst_folder}/ is above {src_folder}/ in the layer order and "
            f"'{src_folder} -> {header}' is not an allowed edge")


def broken_system_rule(source, header):
    if CURSES.match(header):
        if source != "platform/linux/terminal.cpp":
            return "ncurses is included only in platform/linux/terminal.cpp"
    elif folder_of(source) != "platform" and (header.endswith(".h") or "/" in header):
        return "system headers are included only in platform/"
    return None


def check(root):
    order, allowed = read_rules(root / "CONTRIBUTING.md")
    src = root / "src"
    failures, used = [], set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        source = path.relative_to(src).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, header = match.group(1) == '"', match.group(2)
            if quoted and "/" not in header:
                header = source.rsplit("/", 1)[0] + "/" + header
            rule = (broken_rule(source, header, order, allowed) if quoted
                    else broken_system_rule(source, header))
            if rule:
                failures.append(f"src/{source}:{number}: {match.group(0).strip()}: {rule}")
            for key in ((source, header), (folder_of(source), header)):
                if key in allowed:
                    used.add(key)
    for key in sorted(set(allowed) - used):
        print(f"note: allowed edge '{key[0]} -> {key[1]}' is no longer used", file=sys.stderr)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    failures = check(parser.parse_args().root)
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) break the layer rules (CONTRIBUTING.md, Layers)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
