"""What the package checks share: each failed check is written out at once
and kept, so that one run reports every failure."""
import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)
    return condition
