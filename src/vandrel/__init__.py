"""Configuration loading for Python applications.

The package's modules are native extension modules: ``vandrel.loader``,
``vandrel.exclusion`` and ``vandrel.extensions``. Import the one you need;
importing the package imports none of them. ``vandrel.tools_common``
holds ``AttributeManager``, which ``tools.common`` re-exports.
"""
