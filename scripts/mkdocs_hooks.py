"""MkDocs hooks of the guide (mkdocs.yml names this file).

The reference of the finding codes is made from ``vandrel.check.codes``
while the site is built, so that it cannot drift from the code: the page
``codes.md`` holds a marker where the table goes.
"""
from mkdocs.exceptions import PluginError

from vandrel.check.codes import declared

MARKER = "<!-- the table of the codes, made from vandrel.check.codes -->"


def codes_table():
    """Every code, its severity and its guidance (the help a SARIF log
    carries), in the order they are declared."""
    rows = ["| code | severity | finding |", "|---|---|---|"]
    rows += [f"| `{code.code}` | {code.severity.value} | "
             f"{code.guidance.replace('|', chr(92) + '|')} |"
             for code in declared()]
    return "\n".join(rows)


def on_page_markdown(markdown, page, config, files):
    if page.file.src_uri != "codes.md":
        return markdown
    if MARKER not in markdown:
        raise PluginError(f"docs/codes.md has lost its marker {MARKER!r}")
    return markdown.replace(MARKER, codes_table())
