# pytest wiring for the packaging's tests: puts this folder and packaging/
# (the tag's policy, the interpreters pip runs under) on sys.path.
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "packaging"))
