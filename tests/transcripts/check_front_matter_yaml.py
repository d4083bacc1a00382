#!/usr/bin/env python3
"""Reads the front matter of transcript files with a real YAML parser (PyYAML,
the YAML 1.1 reader many note tools' plug-ins use) and checks that every value
comes back as the string, list or date the writer meant."""

import datetime
import json
import subprocess
import sys

import yaml


def front_matter(markdown):
    lines = markdown.split("\n")
    assert lines[0] == "---", "no opening fence"
    end = lines.index("---", 1)
    return "\n".join(lines[1:end])


def main():
    samples = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
    failures = []
    for sample in samples:
        expected = sample["expected"]
        text = front_matter(sample["markdown"])
        try:
            data = yaml.safe_load(text)
        except yaml.YAMLError as error:
            failures.append(f"not valid YAML ({error}):\n{text}")
            continue
        want_date = datetime.datetime.fromisoformat(expected.pop("date").replace("Z", "+00:00"))
        if data.get("date") != want_date:
            failures.append(f"date {data.get('date')!r} != {want_date!r}:\n{text}")
        for key, value in expected.items():
            if data.get(key) != value:
                failures.append(f"{key}: {data.get(key)!r} != {value!r}:\n{text}")
        extra = set(data) - set(expected) - {"date"}
        if extra:
            failures.append(f"unexpected keys {sorted(extra)}:\n{text}")
    for failure in failures:
        print("FAIL", failure, "\n", file=sys.stderr)
    print(f"{len(samples)} front matters checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
