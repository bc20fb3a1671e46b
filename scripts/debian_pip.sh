# Debian 11's pip for Python 2.7, the one the project's roots unpack beside
# their hosts (scripts/bullseye_root.sh, scripts/i386_root.sh): pip 20.3.4
# with the setuptools 44.1.1, pkg_resources and wheel 0.34.2 wheels that
# it finds beside it in usr/share/python-wheels. Sourced; sets PIP_WHL.
#
# pip 20.3.4-4+deb11u2 (the security suite's) fails under Python 2.7 with a
# SyntaxError in its mercurial support: the release's own is named.
PIP_WHL="python-pip-whl=20.3.4-4+deb11u1"
