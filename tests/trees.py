"""Real file trees for the tests."""


def write(root, files):
    """Write ``files`` (relative name -> text, or bytes) below ``root``,
    making the folders on the way."""
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content)
