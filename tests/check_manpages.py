#!/usr/bin/env python3
"""The manual pages against the programs: every option and operand a program's --help lists is
described in the OPTIONS section of its English and its Russian page, and the pages describe no
other. The Russian page is held to the Russian help, the English page to the English help (the
Russian one where the program prints no English)."""
import os
import re
import subprocess
import sys

build = sys.argv[1]
PROGRAMS = {"qorv": "app/qorv", "qorv-report": "report/qorv-report"}
PAGES = {"en": "packaging/{}.1", "ru": "packaging/ru/{}.1"}
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")
OPERAND = re.compile(r"^[A-ZА-ЯЁ]+$")

failures = []


def help_blocks(program):
    """The help's Russian and English halves (the English one may be missing)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LANG="C.UTF-8")
    out = subprocess.run([os.path.join(build, PROGRAMS[program]), "--help"], capture_output=True,
                         text=True, env=env, timeout=60).stdout
    ru, _, en = out.partition("\nUsage:")
    return {"ru": ru, "en": "Usage:" + en if en else ru}


def listed_in_help(text):
    """Options and operands: the usage line's, and those of the lines that explain them."""
    options, operands = set(), set()
    for line in text.splitlines():
        if line.startswith(("Usage:", "Использование:")):
            usage = line.split(":", 1)[1]
            options |= set(OPTION.findall(usage))
            for group in re.findall(r"\[([^\]]+)\]", usage):
                operands |= {w for w in group.split("|") if OPERAND.match(w)}
        elif re.match(r"^  +-", line):
            options |= set(OPTION.findall(line.split("   ")[0]))
    return options, operands


def described_in_page(path):
    """Options and operands of the page's OPTIONS section: the line after each .TP."""
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^\.SH (?:OPTIONS|ПАРАМЕТРЫ)\n(.*?)(?=^\.SH )", text, re.S | re.M)
    if not section:
        return None
    options, operands = set(), set()
    lines = section.group(1).splitlines()
    for tag, item in zip(lines, lines[1:]):
        if tag != ".TP":
            continue
        item = item.replace("\\-", "-")
        options |= set(OPTION.findall(item))
        words = item.split()
        if len(words) == 2 and words[0] == ".I" and OPERAND.match(words[1]):
            operands.add(words[1])
    return options, operands


for program in PROGRAMS:
    helps = help_blocks(program)
    for language, pattern in PAGES.items():
        page = os.path.join(build, pattern.format(program))
        described = described_in_page(page) if os.path.exists(page) else None
        if described is None:
            failures.append(f"{page}: no such page, or no OPTIONS section")
            continue
        listed = listed_in_help(helps[language])
        for what, want, got in (("options", listed[0], described[0]), ("operands", listed[1], described[1])):
            if want != got:
                failures.append(f"{program}({language}): {what} in --help but not in the page: "
                                f"{sorted(want - got)}; in the page but not in --help: {sorted(got - want)}")
        print(f"{program} ({language}): {len(listed[0])} options, {len(listed[1])} operands")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
