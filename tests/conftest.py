"""Shared fixtures for the vandrel test suite."""

import pytest


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """Run the test inside an empty temporary working directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def reset_loader(in_tmp):
    """Give the test a Loader class with no registered instance.

    The singleton is cleared before and after the test, so constructions in
    one test never see the instance configured by another.
    """
    from vandrel.loader import Loader

    Loader._Loader__instance = None
    yield Loader
    Loader._Loader__instance = None
