#!/usr/bin/env python3
"""Makes the manual page and the Windows zip's README.txt from the guides in docs/.

    make_docs.py man|text TEMPLATE OUTPUT [NAME=VALUE ...] -- GUIDE.md ...

The guides are the one source: the template gives only what frames them (the page's title
line, its NAME line), and "@NAME@" in it is replaced by VALUE. Besides those, "@GUIDES@"
becomes the guides and, for the manual page, "@SYNOPSIS@" the first code block of the first
guide (its command lines).

The guides use a small part of Markdown, and that is all this reads: headings, paragraphs,
lists (items may hold code blocks), fenced code blocks, pipe tables, and in text code spans,
links, images, **bold** and *italic*.
"""

import re
import sys
import textwrap

WIDTH = 78


# ---------------------------------------------------------------- Markdown into blocks


def parse(lines):
    """The blocks of Markdown lines: tuples whose first field is the kind."""
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            blocks.append(("code", lines[i + 1 : end]))
            i = end + 1
        elif re.match(r"#+ ", line):
            marks, text = line.split(" ", 1)
            blocks.append(("heading", len(marks), text.strip()))
            i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [cell.strip() for cell in split_row(lines[i])]
                if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                    rows.append(cells)
                i += 1
            blocks.append(("table", rows[0], rows[1:]))
        elif re.fullmatch(r"!\[[^\]]*\]\([^)]*\)", line.strip()):
            i += 1  # a picture: the text outputs have no room for it
        elif list_marker(line):
            i = parse_list(lines, i, blocks)
        else:
            end = i
            while end < len(lines) and lines[end].strip() and not starts_block(lines[end]):
                end += 1
            end = max(end, i + 1)
            blocks.append(("paragraph", " ".join(part.strip() for part in lines[i:end])))
            i = end
    return blocks


def split_row(line):
    """The cells of a table row; "|" inside a code span belongs to the cell."""
    cells, cell, in_code = [], "", False
    for char in line.strip()[1:-1] if line.strip().endswith("|") else line.strip()[1:]:
        if char == "`":
            in_code = not in_code
        if char == "|" and not in_code:
            cells.append(cell)
            cell = ""
        else:
            cell += char
    cells.append(cell)
    return cells


def list_marker(line):
    return re.match(r"(- |\d+\. )", line)


def starts_block(line):
    return line.startswith(("```", "|", "#")) or list_marker(line) is not None


def parse_list(lines, i, blocks):
    """One list: its items' lines lose the indent of the item's text and are parsed again."""
    ordered = line_is_ordered(lines[i])
    items = []
    while i < len(lines) and list_marker(lines[i]) and line_is_ordered(lines[i]) == ordered:
        width = len(list_marker(lines[i]).group(1))
        item = [lines[i][width:]]
        i += 1
        while i < len(lines):
            line = lines[i]
            if line.strip() and not line.startswith(" " * width):
                if not item[-1].strip() or list_marker(line) or starts_block(line):
                    break
            item.append(line[width:] if line.startswith(" " * width) else line.strip())
            i += 1
        while item and not item[-1].strip():
            item.pop()
        items.append(parse(item))
    blocks.append(("list", ordered, items))
    return i


def line_is_ordered(line):
    return not line.startswith("- ")


# ---------------------------------------------------------------- text inside a block

INLINE = re.compile(
    r"(?P<code>`+)(?P<codetext>.+?)(?P=code)"
    r"|!\[(?P<alt>[^\]]*)\]\([^)]*\)"
    r"|\[(?P<link>[^\]]+)\]\([^)]*\)"
    r"|\*\*(?P<bold>[^*]+)\*\*"
    r"|\*(?P<italic>[^*\s][^*]*)\*"
)


def spans(text):
    """The text as (style, text) pieces: style is plain, code, bold or italic."""
    pieces, at = [], 0
    for match in INLINE.finditer(text):
        if match.start() > at:
            pieces.append(("plain", text[at : match.start()]))
        if match.group("code"):
            code = match.group("codetext")
            if code.startswith(" ") and code.endswith(" ") and code.strip():
                code = code[1:-1]
            pieces.append(("code", code))
        elif match.group("alt") is not None:
            pass
        elif match.group("link"):
            pieces.extend(spans(match.group("link")))
        elif match.group("bold"):
            pieces.append(("bold", match.group("bold")))
        else:
            pieces.append(("italic", match.group("italic")))
        at = match.end()
    if at < len(text):
        pieces.append(("plain", text[at:]))
    return pieces


def plain_text(text):
    """The text without its Markdown: a heading's words."""
    return "".join(piece for _, piece in spans(text))


# ---------------------------------------------------------------- the manual page


def roff_chars(text, literal):
    out = []
    for char in text:
        if char == "\\":
            out.append("\\e")
        elif char == "-" and literal:
            out.append("\\-")
        elif ord(char) > 127:
            out.append("\\[u%04X]" % ord(char))
        else:
            out.append(char)
    return "".join(out)


def roff_inline(text):
    out = []
    for style, piece in spans(text):
        if style == "plain":
            out.append(roff_chars(piece, False))
        else:
            font = {"code": "B", "bold": "B", "italic": "I"}[style]
            out.append("\\f" + font + roff_chars(piece, style == "code") + "\\fR")
    return "".join(out)


def roff_lines(text):
    """Filled text, wrapped; a line never starts with a control character."""
    lines = textwrap.wrap(text, 90, break_long_words=False, break_on_hyphens=False)
    return [("\\&" + line) if line.startswith((".", "'")) else line for line in lines]


def roff_code(lines):
    out = [".nf"]
    for line in lines:
        escaped = roff_chars(line, True)
        out.append(("\\&" + escaped) if escaped.startswith((".", "'")) else escaped)
    out.append(".fi")
    return out


def roff_heading(level, text):
    words = plain_text(text).replace('"', "")
    if level <= 2:
        return ['.SH "%s"' % words.upper()]
    if level == 3:
        return ['.SS "%s"' % words]
    return [".PP", "\\fB%s\\fR" % roff_chars(words, False)]


def roff_blocks(blocks, indent=None):
    """The blocks as roff; inside a list item (indent) every block is an indented paragraph."""
    out = []
    first = True
    for block in blocks:
        kind = block[0]
        start = ".PP" if indent is None else '.IP "" %d' % indent
        if kind == "heading":
            out += roff_heading(block[1], block[2])
        elif kind == "paragraph":
            if not (indent is not None and first):
                out.append(start)
            out += roff_lines(roff_inline(block[1]))
        elif kind == "code":
            if indent is None:
                out += [".PP", ".RS 4"] + roff_code(block[1]) + [".RE"]
            else:
                if not first:
                    out.append(start)
                out += roff_code(block[1])
        elif kind == "list":
            width = 4 if block[1] else 2
            for number, item in enumerate(block[2], 1):
                tag = "%d." % number if block[1] else "\\(bu"
                out.append(".IP %s %d" % (tag, width))
                out += roff_blocks(item, width)
        elif kind == "table":
            header, rows = block[1], block[2]
            for row in rows:
                out += [".TP", roff_inline(row[0])]
                out += roff_lines(roff_inline(table_body(header, row)))
        first = False
    return out


def table_body(header, row):
    """What a table row says beyond its first cell."""
    if len(row) == 2:
        return row[1]
    return "; ".join("%s: %s" % (name, cell) for name, cell in zip(header[1:], row[1:]))


def man_page(guides, template, values):
    first = guides[0]
    synopsis = next(block for block in first if block[0] == "code")
    body = []
    for number, guide in enumerate(guides):
        for index, block in enumerate(guide):
            if block[0] == "heading" and block[1] == 1:
                continue
            # Only the first guide's opening words stay: a later one's point to the first.
            if number > 0 and index < first_section(guide):
                continue
            body.append(block)
    values = dict(values)
    values["SYNOPSIS"] = "\n".join(roff_code(synopsis[1]))
    values["GUIDES"] = "\n".join(roff_blocks(body))
    return fill(template, values)


def first_section(guide):
    return next(i for i, block in enumerate(guide) if block[0] == "heading" and block[1] == 2)


# ---------------------------------------------------------------- README.txt


def text_inline(text):
    """Code spans in double quotes, unless they hold one or touch a word (width`x`height)."""
    pieces = spans(text)
    out = []
    for at, (style, piece) in enumerate(pieces):
        before = pieces[at - 1][1] if at > 0 else " "
        after = pieces[at + 1][1] if at + 1 < len(pieces) else " "
        glued = before[-1:].isalnum() or after[:1].isalnum()
        if style == "code" and '"' not in piece and not glued:
            out.append('"' + piece + '"')
        else:
            out.append(piece)
    return "".join(out)


def wrapped(text, first, rest):
    return textwrap.wrap(
        text,
        WIDTH,
        initial_indent=first,
        subsequent_indent=rest,
        break_long_words=False,
        break_on_hyphens=False,
    )


def cmd_lines(line):
    """A line of a code block of the guides as cmd takes it: cmd keeps single quotes as part of
    the argument, so an argument in single quotes gets double quotes; cmd has no "#" comments,
    so a comment becomes a "rem" line, or "& rem" behind its command, and a "$ " prompt cmd's
    "> "."""
    if line.startswith("$ mirevolt"):
        line = ">" + line[1:]
    if line.startswith("# "):
        return ["rem " + line[2:]]
    if not re.match(r"\s*mirevolt(\.exe)?\s", line):
        return [line]
    line = re.sub(r"(?<!\S)'([^'\"]*)'(?!\S)", r'"\1"', line)
    command, hash_mark, comment = line.partition(" # ")
    if not hash_mark:
        return [line]
    return [command + " & rem " + comment.strip()]


def for_system(text, windows):
    """The guide as one system's readers see it: "<!-- posix -->" ... "<!-- /posix -->" only
    on the manual page, "<!-- windows" ... "-->" (hidden in the Markdown) only in README.txt."""
    posix = re.compile(r"<!-- posix -->\n(.*?)<!-- /posix -->\n", re.S)
    only_windows = re.compile(r"<!-- windows\n(.*?)-->\n", re.S)
    if windows:
        return only_windows.sub(r"\1", posix.sub("", text))
    return only_windows.sub("", posix.sub(r"\1", text))


def text_blocks(blocks, indent=""):
    out = []
    for block in blocks:
        kind = block[0]
        if kind == "heading":
            words = plain_text(block[2])
            underline = {1: "=", 2: "-"}.get(block[1], "~")
            out += ["", ""] if block[1] <= 2 else [""]
            out += [words, underline * len(words), ""]
        elif kind == "paragraph":
            out += wrapped(text_inline(block[1]), indent, indent) + [""]
        elif kind == "code":
            out += [
                (indent + "    " + text).rstrip() for line in block[1] for text in cmd_lines(line)
            ] + [""]
        elif kind == "list":
            for number, item in enumerate(block[2], 1):
                tag = ("%d. " % number) if block[1] else "- "
                inner = text_blocks(item, indent + " " * len(tag))
                while inner and not inner[-1]:
                    inner.pop()
                if inner:
                    inner[0] = indent + tag + inner[0][len(indent) + len(tag) :]
                out += inner
                if len(item) > 1 and number < len(block[2]):
                    out.append("")  # an item of several blocks stands apart from the next
            out.append("")
        elif kind == "table":
            header, rows = block[1], block[2]
            for row in rows:
                out += wrapped(text_inline(row[0]), indent, indent)
                out += wrapped(text_inline(table_body(header, row)), indent + "    ",
                               indent + "    ")
            out.append("")
    return out


def readme(guides, template, values):
    lines = []
    for guide in guides:
        lines += text_blocks(guide)
    while lines and not lines[0]:
        lines.pop(0)
    values = dict(values)
    values["GUIDES"] = re.sub(r"\n{4,}", "\n\n\n", "\n".join(lines).rstrip())
    return fill(template, values)


# ----------------------------------------------------------------


def fill(template, values):
    def value(match):
        name = match.group(1)
        if name not in values:
            sys.exit("make_docs.py: no value for @%s@" % name)
        return values[name]

    return re.sub(r"@([A-Z_]+)@", value, template)


def main(argv):
    if len(argv) < 5 or argv[1] not in ("man", "text") or "--" not in argv:
        sys.exit(__doc__)
    kind, template_path, output = argv[1:4]
    split = argv.index("--")
    values = dict(arg.split("=", 1) for arg in argv[4:split])
    guides = []
    for path in argv[split + 1 :]:
        with open(path, encoding="utf-8") as guide:
            guides.append(parse(for_system(guide.read(), kind == "text").split("\n")))
    with open(template_path, encoding="utf-8") as template:
        frame = template.read()
    made = man_page(guides, frame, values) if kind == "man" else readme(guides, frame, values)
    if kind == "text" and not made.isascii():
        made = "\ufeff" + made  # so that Notepad of any age reads it as UTF-8
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(made)


if __name__ == "__main__":
    main(sys.argv)
