# Python configuration module: its public plain values become settings.
# Merged first (kind py), so every later source may override them.
import os

app_name = "inventory"
workers = 2
log_level = "debug"
database = {
    "host": "localhost",
    "port": 5432,
    "pool": {"min": 1, "max": 5},
}
data_dir = os.path.join("/var", "lib", app_name)
