"""Checks the relative links of README.md, docs/*.md and bench/RESULTS.md: every target file exists, and every
#anchor is a heading of its target (as GitHub makes anchors). Prints each broken link and
exits 1 if there is one.

    python3 scripts/check-doc-links.py [REPO]
"""
import pathlib
import re
import sys

repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
pages = [repo / "README.md", *sorted((repo / "docs").glob("*.md")), repo / "bench" / "RESULTS.md"]


def without_code(text):
    return re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)


def anchors(page):
    seen, found = {}, set()
    for heading in re.findall(r"^#+ (.*)$", without_code(page.read_text()), flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


broken = []
for page in pages:
    for target in re.findall(r"\]\(([^)\s]+)\)", without_code(page.read_text())):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            broken.append(f"{page.relative_to(repo)}: {target}: no such file")
        elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
            broken.append(f"{page.relative_to(repo)}: {target}: no such heading")
print("\n".join(broken) or f"{len(pages)} pages: every relative link resolves")
sys.exit(1 if broken else 0)
