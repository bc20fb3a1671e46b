# pytest wiring for the end-to-end tests: puts this folder on sys.path so that
# tests import harness, and offers the host and a dataset factory as fixtures.
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


@pytest.fixture
def host():
    return harness.HOST


@pytest.fixture
def dataset(tmp_path):
    """dataset(names, xml=None, jpg=None, root="src") -> path of a fresh dataset root."""
    def make(names, xml=None, jpg=None, root="src"):
        return harness.make_dataset(str(tmp_path / root), names, xml=xml, jpg=jpg)
    return make


@pytest.fixture
def sample_dir():
    return str(harness.REPO / "sample")
