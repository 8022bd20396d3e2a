"""One line per finding, as linters print them (``Finding.__str__``)."""


def emit(findings, root, out):
    for finding in findings:
        out.write(f"{finding}\n")
