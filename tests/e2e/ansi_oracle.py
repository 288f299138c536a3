"""An independent screen for the ANSI terminal's end-to-end tests: pyte, a VT screen emulator,
fed the same bytes as the program, and the program's own screen read back from tmux.

The far end's bytes are PC bytes: 0x80-0xFF (and 0x7F) are mapped to their code page 437
characters before pyte sees them, as the program draws them. PcScreen is pyte's screen with
the few places where the PC's ANSI console driver and a VT differ on purpose, each one said
where it is done:

- ESC[2J puts the cursor home on the PC; a VT leaves it where it was.
- ESC[s and ESC[u (save and restore the position) are the PC driver's own; pyte lacks them.
- SGR 8 (concealed) draws in the background colour on the PC; pyte does not know it.
- pyte erases only the cells it has drawn before; the PC erases every cell asked for.
- SGR 5 (blink) sets the PC's blink bit in the cell, which the terminal shows blinking; pyte
  ignores the code, so PcScreen keeps a blink flag of its own. ESC[?33h (the iCE colours) makes
  the bit show a bright background instead, until ESC[?33l.
- The control bytes that ANSI art uses as glyphs (0x01-0x06, 0x0B, 0x0E-0x17, 0x19, 0x1C-0x1F)
  are drawn as their CP437 pictures; pyte acts on some (VT, SO, SI) and drops the rest.
- A form feed clears the screen and homes the cursor (the BBS convention); pyte feeds a line.
- DCS, APC, PM and SOS strings are dropped whole, as OSC is; pyte draws their text.
- ESC[=7l and ESC[=7h stop and restore the line wrap, as ESC[?7l and ESC[?7h do.

program_cells() reads the program's screen with `tmux capture-pane -e` and gives the same shape
as oracle_cells(): 25 rows of 80 (character, foreground 0-15, background 0-15, blink) in ANSI
colour numbers, default colours as white (7) on black (0).
"""

import re

try:
    import pyte
except ImportError as error:  # tools/install-deps.sh --test installs python3-pyte
    raise ImportError("pyte is missing: install python3-pyte (tools/install-deps.sh --test) "
                      "and run the tests with the Python it serves") from error

ROWS, COLS = 25, 80
COLOUR_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
CP437 = [chr(b) for b in range(0x7F)] + ["\u2302"] + list(bytes(range(0x80, 0x100)).decode("cp437"))
CONTROL_PICTURES = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640" \
    "\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190" \
    "\u221f\u2194\u25b2\u25bc"  # 0x01-0x1F
GLYPH_CONTROLS = set(range(0x01, 0x07)) | {0x0B} | set(range(0x0E, 0x18)) | {0x19} | \
    set(range(0x1C, 0x20))
for _b in GLYPH_CONTROLS:
    CP437[_b] = CONTROL_PICTURES[_b - 1]
PC_STRINGS = re.compile(rb"\x1b[P_^X].*?(\x1b\\|\x07)", re.DOTALL)


def pc_text(data):
    """The far end's bytes as the characters the PC shows for them, with the PC's own
    controls turned into what pyte does alike."""
    data = PC_STRINGS.sub(b"", data)
    data = data.replace(b"\x1b[=7", b"\x1b[?7").replace(b"\x0c", b"\x1b[2J")
    return "".join(CP437[b] for b in data)


class PcScreen(pyte.Screen):
    def __init__(self):
        super().__init__(COLS, ROWS)
        self.answers = []
        self.concealed = False
        self.blink = False
        self.ice = False
        self.blinking = set()  # the cells drawn with the blink bit, as (row, column)
        self.saved_position = (0, 0)

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 33 in modes:
            self.ice = True
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 33 in modes:
            self.ice = False
        super().reset_mode(*modes, **kwargs)

    def erase_cells(self, cells):
        for cell in cells:
            self.blinking.discard(cell)

    def write_process_input(self, data):
        self.answers.append(data)

    def erase_in_display(self, how=0, *args, **kwargs):
        # Every cell of the rows asked for, not only the cells drawn before.
        rows = {0: range(self.cursor.y + 1, ROWS), 1: range(self.cursor.y),
                2: range(ROWS)}.get(how, range(0))
        for y in rows:
            for x in range(COLS):
                self.buffer[y][x] = self.cursor.attrs
            self.erase_cells([(y, x) for x in range(COLS)])
        if how in (0, 1):
            self.erase_in_line(how)
        if how == 2:
            self.cursor_position()  # the PC's driver homes the cursor

    def save_position(self, *args, **kwargs):
        self.saved_position = (self.cursor.y, self.cursor.x)

    def restore_position(self, *args, **kwargs):
        self.cursor.y, self.cursor.x = self.saved_position

    def select_graphic_rendition(self, *attrs, **kwargs):
        for code in attrs or (0,):
            if code == 0:
                self.concealed = self.blink = False
            elif code == 8:
                self.concealed = True
            elif code == 5:
                self.blink = True
            elif code == 25:
                self.blink = False
        super().select_graphic_rendition(*attrs)

    def erase_in_line(self, how=0, *args, **kwargs):
        y, x = self.cursor.y, min(self.cursor.x, COLS - 1)
        columns = {0: range(x, COLS), 1: range(0, x + 1), 2: range(COLS)}.get(how, range(0))
        self.erase_cells([(y, c) for c in columns])
        super().erase_in_line(how, *args, **kwargs)

    def index(self):
        if self.cursor.y == ROWS - 1:
            self.blinking = {(y - 1, x) for (y, x) in self.blinking if y > 0}
        super().index()

    def draw(self, data):
        for char in data:
            self.draw_one(char)

    def draw_one(self, data):
        attrs = self.cursor.attrs
        if self.concealed:
            shown = attrs.fg if attrs.reverse else attrs.bg
            if shown == "default":
                shown = "white" if attrs.reverse else "black"
            self.cursor.attrs = attrs._replace(fg=shown, bg=shown, bold=False, reverse=False)
        super().draw(data)
        self.cursor.attrs = attrs
        where = (self.cursor.y, max(self.cursor.x - 1, 0))  # pyte steps past what it drew
        if self.blink:
            self.blinking.add(where)
        else:
            self.blinking.discard(where)


class PcStream(pyte.Stream):
    csi = dict(pyte.Stream.csi, s="save_position", u="restore_position")


def oracle(data):
    """The screen pyte draws for the bytes: (cells, cursor (row, column), answers)."""
    screen = PcScreen()
    PcStream(screen).feed(pc_text(data))
    return oracle_cells(screen), (screen.cursor.y, min(screen.cursor.x, COLS - 1)), screen.answers


def colour_index(name, default):
    return default if name == "default" else COLOUR_NAMES.index(name)


def oracle_cells(screen):
    rows = []
    for y in range(ROWS):
        row = []
        for x in range(COLS):
            cell = screen.buffer[y][x]
            fg, bg = colour_index(cell.fg, 7), colour_index(cell.bg, 0)
            if cell.reverse:
                fg, bg = bg, fg
            if cell.bold:
                fg += 8
            blink = (y, x) in screen.blinking
            if blink and screen.ice:
                bg, blink = bg + 8, False
            row.append((cell.data or " ", fg, bg, blink))
        rows.append(row)
    return rows


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def program_cells(styled):
    """The cells of `tmux capture-pane -p -e -N` output (its colours carry across rows)."""
    fg, bg, blink = 7, 0, False
    rows = []
    blank = (" ", 7, 0, False)
    for line in styled.split("\n")[:ROWS]:
        row = []
        at = 0
        while at < len(line):
            match = SGR.match(line, at)
            if match:
                fg, bg, blink = apply_sgr(match.group(1), fg, bg, blink)
                at = match.end()
                continue
            row.append((line[at], fg, bg, blink))
            at += 1
        rows.append((row + [blank] * COLS)[:COLS])
    return (rows + [[blank] * COLS] * ROWS)[:ROWS]


def apply_sgr(text, fg, bg, blink):
    codes = [int(c) if c else 0 for c in text.split(";")]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            fg, bg, blink = 7, 0, False
        elif c == 5:
            blink = True
        elif c == 25:
            blink = False
        elif 30 <= c <= 37:
            fg = c - 30
        elif c == 39:
            fg = 7
        elif 40 <= c <= 47:
            bg = c - 40
        elif c == 49:
            bg = 0
        elif 90 <= c <= 97:
            fg = c - 90 + 8
        elif 100 <= c <= 107:
            bg = c - 100 + 8
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            if c == 38:
                fg = codes[i + 2]
            else:
                bg = codes[i + 2]
            i += 2
        i += 1
    return fg, bg, blink


def differences(expected, got, limit=12):
    """The first cells that differ, as text for a failure message."""
    found = []
    for y in range(ROWS):
        for x in range(COLS):
            if expected[y][x] != got[y][x]:
                found.append("%d,%d: expected %r, shown %r" % (y, x, expected[y][x], got[y][x]))
                if len(found) == limit:
                    return "\n".join(found)
    return "\n".join(found)
