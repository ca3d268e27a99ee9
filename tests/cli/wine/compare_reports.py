#!/usr/bin/env python3
"""Checks that a fix report did exactly what the check report before it announced.

Usage: compare_reports.py CHECK.json FIX.json"""
import json
import sys

PLANNED = {"restored": "would-restore", "cleared": "would-clear", "deleted": "would-delete"}


def as_check(report):
    report = json.loads(json.dumps(report))
    report["command"] = "check"
    report["summary"] = None
    items = report["commandKeys"] + [report["policy"]]
    if report["userPolicy"]:
        items.append(report["userPolicy"])
    for run in report["runKeys"]:
        items += run["values"]
    for item in items:
        item["action"] = PLANNED.get(item["action"], item["action"])
    return report


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        check = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        fix = json.load(f)
    if check["summary"]["damaged"] != fix["summary"]["repaired"]:
        print("check found", check["summary"]["damaged"], "but fix repaired",
              fix["summary"]["repaired"])
        return 1
    check["summary"] = None
    if as_check(fix) != check:
        print(json.dumps(check, indent=1))
        print(json.dumps(as_check(fix), indent=1))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
