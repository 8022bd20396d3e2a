"""``python -m vandrel``: see vandrel.cli."""
import sys

from vandrel.cli import main

sys.exit(main())
