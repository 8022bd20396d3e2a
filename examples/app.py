"""An application reading its configuration through vandrel.

Run from this folder: ``python app.py``. The settings come from ./configs
and from the environment variables that start with EXAMPLE__, for instance
``EXAMPLE__DATABASE__HOST=db.example python app.py``.
"""
from vandrel.loader import Loader
from vandrel.node import Node


def main():
    loader = Loader(paths=["configs", "env"], env_prefix="EXAMPLE",
                    env_separator="__")
    cfg = Node(loader.config, read_only=True)
    db = cfg.database
    print(f"{cfg.app_name}: {cfg.workers} workers, log level {cfg.log_level}")
    print(f"database {db.host}:{db.port}, pool {db.pool.min}..{db.pool.max}")
    print(f"replicas: {', '.join(db.replicas)}")


if __name__ == "__main__":
    main()
