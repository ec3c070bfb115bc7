#!/usr/bin/env python3
"""The manual page and README.txt that the build makes hold the whole of the guides, and
README.txt opens with getting started on Windows and quotes its commands as cmd reads them.

    docs_test.py MANUAL_PAGE README_TXT USER_GUIDE MODDING_GUIDE

Every word of the guides, in order, must be in README.txt, and in the page as man(1) shows
it (the page leaves out each guide's title and the modder's guide's opening words, which only
point to the user's guide). Markdown's marks are left out of the comparison; the words are
read from the Markdown here, not by the converter, so a block it drops shows. The page must
render without a warning from man(1); where man is missing, that half is skipped.
"""

import os
import re
import shutil
import subprocess
import sys

# README.txt writes a POSIX shell's "#" comments and "$" prompt in cmd's way.
MARKS = str.maketrans("", "", '`*[]|#"$')
TYPOGRAPHY = str.maketrans({"\u2010": "-", "\u2212": "-", "\u2013": "-", "\u2019": "'",
                            "\u2018": "'", "\u201c": '"', "\u201d": '"', "\u00a0": " "})


def words(text):
    found = []
    text = text.translate(TYPOGRAPHY)
    text = re.sub(r"(\w-)\n\s+", r"\1", text)  # man breaks lines after a word's hyphen
    for word in text.split():
        # Punctuation may be the outputs' own, where they join a table's cells.
        # README.txt quotes the guides' command lines for cmd: "x" where they have 'x'.
        word = word.translate(MARKS).lower().strip(";:,.'")
        if word:
            found.append(word)
    return found


def for_system(text, for_man):
    """The guide's words for one output: the POSIX passages on the page, the Windows ones (in
    comments) in README.txt."""
    posix = re.compile(r"<!-- posix -->\n(.*?)<!-- /posix -->\n", re.S)
    windows = re.compile(r"<!-- windows\n(.*?)-->\n", re.S)
    if for_man:
        return windows.sub("", posix.sub(r"\1", text))
    return windows.sub(r"\1", posix.sub("", text))


def guide_words(path, for_man, first):
    text = for_system(open(path, encoding="utf-8").read(), for_man)
    lines = [line for line in text.split("\n")]
    kept = []
    in_code = False
    seen_section = False
    for at, line in enumerate(lines):
        if line.startswith("```"):
            in_code = not in_code
            continue
        if not in_code:
            seen_section = seen_section or line.startswith("## ")
            if for_man and (line.startswith("# ") or (not first and not seen_section)):
                continue
            if re.fullmatch(r"\|[-:| ]+\|", line.strip()):
                continue  # a table's rule
            if at + 1 < len(lines) and re.fullmatch(r"\|[-:| ]+\|", lines[at + 1].strip()):
                continue  # a table's header: the outputs name the columns their own way
            line = re.sub(r"^- ", "", line)  # a bullet: the page shows its own
            line = re.sub(r"!\[[^\]]*\]\([^)]*\)", "", line)
            line = re.sub(r"\]\([^)]*\)", "]", line)
        kept.append(line)
    return words("\n".join(kept))


def missing_from(expected, text):
    """The first of the expected words, in order, that the text doesn't hold; None if all."""
    have = words(text)
    at = 0
    for index, word in enumerate(expected):
        while at < len(have) and have[at] != word:
            at += 1
        if at == len(have):
            return " ".join(expected[max(0, index - 8) : index + 8]) + "  <- at: " + word
        at += 1
    return None


def cmd_faults(text):
    """What in README.txt would not work as written in cmd, the Windows command window."""
    faults = []
    sections = text.split("\n\n\n", 2)
    if len(sections) < 2 or not sections[1].startswith("Getting started on Windows\n"):
        faults.append("README.txt doesn't open with getting started on Windows")
    for line in text.split("\n"):
        command = line.strip()
        if re.match(r"mirevolt(\.exe)? ", command) and re.search(r"(?<!\S)'", command):
            faults.append("a command in single quotes, which cmd passes on: " + command)
        if re.match(r"(>\s*)?mirevolt(\.exe)? ", command) and " # " in command:
            faults.append("a command with a '#' comment, which cmd passes on: " + command)
        if re.match(r"(# |\$ )", command):
            faults.append("a POSIX shell's comment or prompt: " + command)
        posix = re.search(r"\bsed -i\b|\bfind \. |\.\./build/|\bcp -r\b|\bmkdir -p\b", command)
        if posix:
            faults.append("a POSIX command: " + command)
    return faults


def main(manual, readme, *guides):
    failures = 0
    text = open(readme, encoding="utf-8").read().lstrip("\ufeff")
    for fault in cmd_faults(text):
        print(fault)
        failures += 1
    expected = []
    for number, guide in enumerate(guides):
        expected += guide_words(guide, False, number == 0)
    gap = missing_from(expected, text)
    if gap:
        print("README.txt lacks words of the guides:", gap)
        failures += 1

    if not shutil.which("man"):
        print("man is not installed: the manual page is not rendered")
        return failures
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", manual], env=env,
                           capture_output=True, text=True)
    if shown.returncode != 0 or shown.stderr.strip():
        print("man reports on the manual page:", shown.stderr.strip())
        failures += 1
    expected = []
    for number, guide in enumerate(guides):
        expected += guide_words(guide, True, number == 0)
    gap = missing_from(expected, shown.stdout)
    if gap:
        print("The manual page lacks words of the guides:", gap)
        failures += 1
    return failures


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(1 if main(*sys.argv[1:]) else 0)
