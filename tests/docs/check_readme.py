#!/usr/bin/env python3
"""The README's commands as written: every path into the tree that its code names (in its command
blocks and in its inline code) is there, relative to the folder the text runs the command from
("`cmd` from `ui/`", "`cmd` in `ui/`", "cd ui && cmd"), and a program it runs is executable; a path
below a build folder (build/, build-test/, build-win/, build-fuzz/) is something the build makes:
there in this build tree, or a name the sources of its folder build; another output (a folder
.gitignore names, as ui/dist/) counts as there; `npm run <name>` names a script of ui/package.json.

Usage: check_readme.py <source tree> <build tree>
"""
import json
import os
import re
import sys

BUILD_FOLDERS = ("build", "build-test", "build-win", "build-fuzz")
SKIPPED_DIRS = {".git", "node_modules", "dist"}


def code_of(readme):
    """(code, folder, fenced) triples: each line of a fenced block, and each inline code span with
    the folder the text after it names ("from `x/`", "in `x/`"), else ""."""
    out = []
    fenced = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S)
    for block in fenced.finditer(readme):
        for line in block.group(1).splitlines():
            line = re.sub(r"(^|\s)#.*$", "", line).strip()
            if line:
                out.append((line, "", True))
    prose = fenced.sub("", readme)
    for span in re.finditer(r"`([^`]+)`(\s+(?:from|in)\s+`([^`]+/)`)?", prose):
        out.append((" ".join(span.group(1).split()), (span.group(3) or "").rstrip("/"), False))
    return out


def commands(code):
    """The commands of one line of code, split at &&, ||, |, ; and $( )."""
    return [c.strip() for c in re.split(r"&&|\|\||\||;|\$\(|\)", code) if c.strip()]


def words(command):
    return [w.strip("\"'") for w in command.split()]


def named_in_sources(source, folder, name):
    """Whether `name` appears in a file (not a .md) under source/folder."""
    top = os.path.join(source, folder)
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not (root == source and d.startswith("build"))]
        for f in files:
            if f.endswith(".md"):
                continue
            try:
                with open(os.path.join(root, f), encoding="utf-8", errors="ignore") as text:
                    if name in text.read():
                        return True
            except OSError:
                pass
    return False


def ignored_outputs(source):
    """The outputs .gitignore names by their paths from the top ("/ui/dist/" gives "ui/dist")."""
    with open(os.path.join(source, ".gitignore"), encoding="utf-8") as f:
        return {line.strip().strip("/") for line in f if line.startswith("/") and "*" not in line}


def check_path(source, build, cwd, word, program):
    """An error text for a path the README names, or None."""
    for cut in ("=",):
        if cut in word:
            word = word.split(cut, 1)[1]
    if not word or "://" in word or word[0] in "~$/%-<" or any(c in word for c in "<>*\\@"):
        return None
    if "/" not in word and not program:
        return None
    first = word.split("/", 1)[0]
    if first not in (".", "..") and not os.path.lexists(os.path.join(source, cwd, first)) and first not in BUILD_FOLDERS:
        return None  # not a path into this tree
    path = os.path.normpath(os.path.join(source, cwd, word))
    rel = os.path.relpath(path, source)
    where = f"{word}" + (f" (run in {cwd}/)" if cwd else "")
    if rel.startswith(".."):
        return f"{where} is outside the tree"
    if os.path.lexists(path):
        if program and os.path.isfile(path) and not os.access(path, os.X_OK):
            return f"{where} is run but is not executable"
        return None
    parts = rel.split(os.sep)
    if any(rel == out or rel.startswith(out + os.sep) for out in ignored_outputs(source)):
        return None
    if parts[0] not in BUILD_FOLDERS:
        return f"{where} is not in the tree"
    inside = os.path.join(*parts[1:]) if len(parts) > 1 else ""
    if not inside or os.path.lexists(os.path.join(build, inside)):
        return None
    name = os.path.basename(inside)
    name = name[:-4] if name.endswith(".exe") else name
    if named_in_sources(source, os.path.dirname(inside), name):
        return None
    return f"{where} is not built by this tree"


def main():
    source, build = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(source, "ui", "package.json"), encoding="utf-8") as f:
        npm_scripts = json.load(f).get("scripts", {})
    errors = []
    checked = 0
    for code, folder, fenced in code_of(readme):
        cwd = folder
        for command in commands(code):
            ws = words(command)
            while ws and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", ws[0]):
                ws = ws[1:]  # VAR=value before the program
            if not ws:
                continue
            if ws[0] == "cd" and len(ws) > 1:
                cwd = os.path.normpath(os.path.join(cwd, ws[1]))
                continue
            if ws[:2] == ["npm", "run"] and len(ws) > 2:
                checked += 1
                if ws[2] not in npm_scripts:
                    errors.append(f"`{code}`: npm run {ws[2]}: ui/package.json has no such script")
                continue
            for i, w in enumerate(ws):
                # A lone path in the text is named, not run, unless it is one of the scripts.
                run = i == 0 and "/" in w and (fenced or len(ws) > 1 or w.startswith(("scripts/", "./")))
                error = check_path(source, build, cwd, w, program=run)
                checked += 1
                if error:
                    errors.append(f"`{code}`: {error}")
    for e in errors:
        print("README.md: " + e)
    print(f"check_readme: {len(errors)} of {checked} words of the README's code do not resolve")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
