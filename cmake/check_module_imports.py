#!/usr/bin/env python3
"""Checks, at build time, that the program exports what its modules import.

Usage: check_module_imports.py [--nm NM] --program PROGRAM MODULE...

A module the program loads with dlopen() is linked without the program, so
the linker accepts any symbol it leaves undefined. For each MODULE this takes
its undefined dynamic symbols, drops those that one of its libraries (the
closure ldd finds) defines, and requires the rest to be defined in PROGRAM's
dynamic symbol table. Weak references are allowed to stay unresolved, as the
dynamic loader allows them. Exits 1 with the missing symbols, demangled.
"""

import argparse
import subprocess
import sys


def nm_dynamic(nm, path, *options):
    return subprocess.Popen([nm, "-D", *options, path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def symbols_of(run, path):
    """(defined, undefined) names in the output of nm -D, versions dropped."""
    out, err = run.communicate()
    if run.returncode != 0 and out == "":
        raise SystemExit(f"nm -D {path} failed: {err.strip()}")
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1].split("@")[0]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):  # a weak undefined reference may stay so
            defined.add(name)
    return defined, undefined


def dynamic_symbols(nm, path):
    return symbols_of(nm_dynamic(nm, path), path)


def libraries(path):
    """The shared libraries the dynamic loader would map for PATH."""
    out = subprocess.run(["ldd", path], check=True, capture_output=True, text=True).stdout
    found, missing = [], []
    for line in out.splitlines():
        # "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x...)", "libfoo.so.1 => not found",
        # "/lib64/ld-linux-x86-64.so.2 (0x...)", "linux-vdso.so.1 (0x...)"
        parts = line.split()
        if "=>" in parts:
            target = parts[parts.index("=>") + 1]
            if target == "not":
                missing.append(parts[0])
            else:
                found.append(target)
        elif parts and parts[0].startswith("/"):
            found.append(parts[0])
    return found, missing


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                             text=True).stdout
        return out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--program", required=True)
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args()

    exported, _ = dynamic_symbols(args.nm, args.program)
    failed = False
    for module in args.modules:
        _, wanted = dynamic_symbols(args.nm, module)
        libs, missing_libs = libraries(module)
        if missing_libs:
            print(f"{module}: libraries not found: {', '.join(missing_libs)}", file=sys.stderr)
            failed = True
            continue
        runs = [(nm_dynamic(args.nm, lib, "--defined-only"), lib) for lib in libs]
        for run, lib in runs:
            defined, _ = symbols_of(run, lib)
            wanted -= defined
        missing = sorted(wanted - exported)
        if missing:
            failed = True
            print(f"{module} uses symbols that {args.program} does not export "
                  "(mark their declarations KB_EXPORT, platform/export.h):", file=sys.stderr)
            for name, readable in zip(missing, demangle(missing)):
                print(f"  {readable}  [{name}]", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
