"""The project as a Python distribution, for setuptools: `pip install .`
builds the module with CMake for the interpreter that runs pip and installs
it with the launcher package and the command marlstone-copy;
scripts/wheels.sh makes the wheels of finished CMake builds. The commands
that do it are in packaging/setup_commands.py (docs/packaging.md)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "packaging"))

from setuptools import setup  # noqa: E402

import setup_commands  # noqa: E402

setup(**setup_commands.arguments())
