"""The one place that asks which platform the launcher runs on: every
module of host/ reads WINDOWS here, and nothing outside host/ asks."""
import os

WINDOWS = os.name == "nt"
# The flag that opens a file in binary mode where the host's C runtime has
# text mode (Windows), 0 elsewhere.
O_BINARY = getattr(os, "O_BINARY", 0)
