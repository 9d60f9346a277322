#!/usr/bin/env python3
"""Every link between the README, the guides and the other documents leads
somewhere: the file is there and so is the heading it names. The manual page
and the stand-in's note name guides that exist, and the README links every
guide.

Usage: check_links.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1]).resolve()
documents = [root / "README.md", root / "BENCHMARKS.md", root / "standin" / "README.md"]
documents += sorted((root / "docs").glob("*.md"))
pointers = [root / "packaging" / "linux" / "q7341-demo.1.in",
            root / "packaging" / "windows" / "standin-README.txt"]

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)\)")
CODE = re.compile(r"`[^`]*`")


def slug(heading):
    """The anchor a heading gets on the code hosts' pages."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, counts, fenced = set(), {}, False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            base = slug(line.lstrip("#"))
            n = counts.get(base, 0)
            counts[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
    return found


failures = []
for document in documents:
    fenced = False
    for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for target in LINK.findall(CODE.sub("", line)):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address or mail: not this project's to check
            where = f"{document.relative_to(root)}:{number}: {target}"
            path, _, anchor = target.partition("#")
            file = (document.parent / path).resolve() if path else document
            if not file.exists():
                failures.append(f"{where}: no such file")
            elif anchor and file.suffix == ".md" and anchor not in anchors(file):
                failures.append(f"{where}: no heading #{anchor} in {file.relative_to(root)}")

for pointer in pointers:
    for guide in sorted(set(re.findall(r"docs/[\w-]+\.md", pointer.read_text(encoding="utf-8")))):
        if not (root / guide).exists():
            failures.append(f"{pointer.relative_to(root)}: names {guide}, which is not there")
    if "docs/" not in pointer.read_text(encoding="utf-8"):
        failures.append(f"{pointer.relative_to(root)}: points to no guide")

readme = (root / "README.md").read_text(encoding="utf-8")
for guide in sorted((root / "docs").glob("*.md")):
    if f"](docs/{guide.name}" not in readme:
        failures.append(f"README.md: no link to docs/{guide.name}")

for failure in failures:
    print(f"FAIL: {failure}")
sys.exit(1 if failures else 0)
