# Python configuration module: public plain values become settings.
APP_NAME = "inventory"
WORKERS = 4
