#!/usr/bin/python3
"""Reads a configure preset of CMakePresets.json, the one place that says
which folder each build has and how it is configured, for the scripts that
need a fact of it before cmake runs (the folder of a configure log, the
folder a host is unpacked into).

Usage: preset.py NAME [CACHE_VARIABLE]
  prints the preset's build folder, or the value of one of its cache
  variables, as an absolute path where it names one (${sourceDir} expanded);
  inherited presets are followed. Exit 1, printing nothing, where NAME is no
  usable configure preset (or it sets no such variable); 2 on a usage error.
"""
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load():
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        return {p["name"]: p for p in json.load(f)["configurePresets"]}


def lookup(presets, name, get):
    """get(preset) of the preset or, where it has none, of the first preset
    it inherits from that has one, as cmake resolves inheritance."""
    preset = presets[name]
    value = get(preset)
    if value is not None:
        return value
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = lookup(presets, parent, get)
        if value is not None:
            return value
    return None


def cache_value(variable):
    def get(preset):
        value = preset.get("cacheVariables", {}).get(variable)
        return value.get("value") if isinstance(value, dict) else value
    return get


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    presets = load()
    name = argv[1]
    if name not in presets or presets[name].get("hidden"):
        return 1
    get = cache_value(argv[2]) if len(argv) == 3 else (lambda preset: preset.get("binaryDir"))
    value = lookup(presets, name, get)
    if value is None:
        return 1
    print(value.replace("${sourceDir}", ROOT).replace("${presetName}", name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
