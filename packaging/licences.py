#!/usr/bin/python3
"""Builds the Debian package's copyright file and the Windows download's
THIRD-PARTY-NOTICES.txt from machine-readable copyright parts (the first one
with the header paragraph; later ones add Files and License paragraphs).
Every licence a Files paragraph names must have its text in some part.

Usage: licences.py (--copyright OUT | --notices OUT) PART...
"""
import argparse
import re
import sys
import textwrap
from pathlib import Path


def paragraphs(text):
    """The paragraphs of a deb822 text: (raw text, {field: value})."""
    for raw in re.split(r"\n\s*\n", text.strip()):
        fields = {}
        name = None
        for line in raw.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        yield raw, fields


def licence_names(expression):
    """The licence names of a License field's first line: "A and B", "A or B", "A with X"."""
    return [n.strip() for n in re.split(r"\s+(?:and|or)\s+", expression) if n.strip()]


def read_parts(paths):
    header, files, licences = None, [], {}
    for index, path in enumerate(paths):
        for raw, fields in paragraphs(Path(path).read_text()):
            if "Format" in fields and index == 0 and header is None:
                header = raw
            elif "Files" in fields:
                files.append((raw, fields))
            elif "License" in fields:
                name = fields["License"].split("\n", 1)[0]
                licences.setdefault(name, (raw, fields["License"].split("\n", 1)[1]))
            else:
                sys.exit(f"{path}: a paragraph that is neither Files nor License:\n{raw}")
    if header is None:
        sys.exit(f"{paths[0]}: no header paragraph")
    for _, fields in files:
        first, _, inline = fields["License"].partition("\n")
        for name in licence_names(first):
            if name not in licences and not inline:
                sys.exit(f"no text for licence {name} (Files: {fields['Files']})")
    return header, files, licences


def plain(value):
    """A field's continuation lines as plain text: " ." lines become empty."""
    return "\n".join("" if line.strip() == "." else line for line in value.splitlines())


def notices(files, licences):
    exe = [fields for _, fields in files if fields.get("X-Windows-Exe") == "yes"]
    out = ["KelvoroBridge for Windows: third-party notices",
           "",
           "kelvoro-bridge.exe is one statically linked program. These are the parts it",
           "contains, who holds their copyright, and the licences they come under; the",
           "texts of the licences follow.",
           ""]
    used = []
    for fields in exe:
        what = textwrap.fill(plain(fields.get("Comment", "KelvoroBridge itself.")).replace("\n", " "), 72)
        licence = fields["License"].split("\n", 1)[0]
        out += ["-" * 72, what, "", "Copyright: " + plain(fields["Copyright"]).replace("\n", "\n           "),
                "Licence: " + licence, ""]
        used += [n for n in licence_names(licence) if n not in used]
    for name in used:
        out += ["=" * 72, "Licence: " + name, "=" * 72, "", plain(licences[name][1]), ""]
    # Windows line ends: Notepad of older Windows shows nothing else.
    return "\n".join(out).rstrip("\n").replace("\n", "\r\n") + "\r\n"


def main():
    parser = argparse.ArgumentParser()
    output = parser.add_mutually_exclusive_group(required=True)
    output.add_argument("--copyright", type=Path)
    output.add_argument("--notices", type=Path)
    parser.add_argument("parts", nargs="+")
    args = parser.parse_args()
    header, files, licences = read_parts(args.parts)
    if args.copyright:
        text = "\n\n".join([header] + [raw for raw, _ in files] + [raw for raw, _ in licences.values()]) + "\n"
        args.copyright.write_text(text)
    else:
        args.notices.write_bytes(notices(files, licences).encode())


if __name__ == "__main__":
    main()
