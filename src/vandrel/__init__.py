"""Configuration loading for Python applications.

The package's modules are native extension modules: ``vandrel.loader``,
``vandrel.exclusion`` and ``vandrel.extensions``. Import the one you need;
importing the package imports none of them. ``vandrel.tools_common``
holds ``AttributeManager``, which ``tools.common`` re-exports.

``vandrel.load_settings`` and ``vandrel.SettingsError`` are those of
``vandrel.settings`` (typed settings, with pydantic), imported when first
asked for.
"""

_SETTINGS = ("load_settings", "SettingsError")


def __getattr__(name):
    if name in _SETTINGS:
        from vandrel import settings
        return getattr(settings, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted([*globals(), *_SETTINGS])
