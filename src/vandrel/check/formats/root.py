"""The root that formats for a repository (SARIF, GitHub's annotations)
name paths from: a finding's place is a record made where the fact was
gathered (``vandrel.places``), which says what it is and where it lies;
only its path relative to the root is worked out here, from the text of
the paths, never from the disk."""
from __future__ import annotations

import os
from pathlib import Path


class Root:
    """The directory paths are given relative to (default: the current
    directory)."""

    def __init__(self, directory="."):
        self.directory = os.path.abspath(directory)

    @property
    def uri(self):
        """The root as a file URI, ending in '/'."""
        return Path(self.directory).as_uri().rstrip("/") + "/"

    def relative(self, place):
        """A file's or a directory's path below the root, with '/' between
        its parts; None outside the root and for every other place."""
        if place is None or place.path is None:
            return None
        relative = os.path.relpath(place.path, self.directory)
        if relative == os.pardir or relative.startswith(os.pardir + os.sep):
            return None
        return Path(relative).as_posix()
