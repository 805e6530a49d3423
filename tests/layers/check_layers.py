#!/usr/bin/env python3
"""The layer check: every `#include "area/..."` under src/ names an area on a lower layer than
the including file's own area (or the same area). Areas on one layer stand side by side and never
include each other. Prints each offending line and exits 1; exits 0 when there is none.

    check_layers.py [SRC_DIR]    (default: the src/ folder beside tests/)

docs/architecture.md states the same order; change both together.
"""
import pathlib
import re
import sys

# Lowest first. Each area may include the areas of the layers before its own.
LAYERS = [
    ["base"],
    ["platform"],
    ["core"],
    ["probes"],
    ["capture", "sync", "app"],
    ["headless", "shell"],
    ["bin"],
]

LAYER_OF = {area: n for n, areas in enumerate(LAYERS) for area in areas}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in"}


def offences(src: pathlib.Path):
    """Yields (path, line number, line, why) for every include that breaks the order."""
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        area = path.relative_to(src).parts[0]
        if area not in LAYER_OF:
            yield path, 0, "", f"folder src/{area}/ has no layer"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or not (src / match.group(1)).is_dir():
                continue  # a system header or a generated one (kestrum/build_settings.h)
            target = match.group(1)
            if target == area:
                continue
            if target not in LAYER_OF:
                yield path, number, line.strip(), f"src/{target}/ has no layer"
            elif LAYER_OF[target] >= LAYER_OF[area]:
                yield path, number, line.strip(), f"{area} may not include {target}"


def main(argv):
    src = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"
    if not src.is_dir():
        print(f"check_layers: {src} is not a folder", file=sys.stderr)
        return 2
    found = list(offences(src))
    for path, number, line, why in found:
        print(f"{path}:{number}: {why}: {line}" if number else f"{path}: {why}")
    if found:
        order = " < ".join("{" + ", ".join(layer) + "}" if len(layer) > 1 else layer[0] for layer in LAYERS)
        print(f"check_layers: {len(found)} include(s) against the layer order {order}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
