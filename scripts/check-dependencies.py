#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of another folder whose
library its CMakeLists.txt does not name among its dependencies (PUBLIC_DEPS
or PRIVATE_DEPS of quillmere_add_library, or a target_link_libraries line).

Each folder builds one library, quillmere_<folder>; a dependency must be
declared where it is used, not reached through another library. Qt, PulseAudio
and systemd headers stay in the one folder that wraps each of them."""
import pathlib
import re
import sys

src = pathlib.Path(__file__).resolve().parent.parent / "src"
include = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.MULTILINE)
library = re.compile(r"\bquillmere_([a-z]+)\b")
system_header = re.compile(r"^\s*#\s*include\s+<(Q[A-Za-z]*|pulse/|systemd/|curl/)", re.MULTILINE)
# Which folder alone may include a system library's headers.
owner = {"pulse/": "audio", "systemd/": "platform", "curl/": "platform"}

problems = []
for folder in sorted(p for p in src.iterdir() if (p / "CMakeLists.txt").is_file()):
    declared = set(library.findall((folder / "CMakeLists.txt").read_text()))
    for source in sorted(folder.rglob("*")):
        if source.suffix not in (".h", ".cpp", ".in"):
            continue
        for used in sorted(set(include.findall(source.read_text()))):
            if used != folder.name and (src / used).is_dir() and used not in declared:
                problems.append(f"{source.relative_to(src.parent)}: includes {used}/ but "
                                f"src/{folder.name}/CMakeLists.txt does not depend on quillmere_{used}")
        for header in sorted(set(system_header.findall(source.read_text()))):
            allowed = owner.get(header, "ui")
            if folder.name != allowed:
                problems.append(f"{source.relative_to(src.parent)}: includes <{header}...>, which only src/{allowed}/ may")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
