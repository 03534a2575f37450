#!/usr/bin/python3
"""A list of named checks that all run and are all reported; the script
fails if any did."""


class Checks:
    def __init__(self):
        self.failed = 0

    def equal(self, what, actual, expected):
        good = actual == expected
        self.failed += not good
        print(f"{'ok  ' if good else 'FAIL'} {what}: {actual!r}" + ("" if good else f", expected {expected!r}"))
        return good

    def true(self, what, condition, detail=""):
        condition = bool(condition)
        self.failed += not condition
        print(f"{'ok  ' if condition else 'FAIL'} {what}: {detail}")
        return condition

    def status(self, name):
        print(f"{name}: {'FAILED' if self.failed else 'passed'} ({self.failed} failed)")
        return 1 if self.failed else 0
