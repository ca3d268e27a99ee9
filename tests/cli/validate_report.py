#!/usr/bin/env python3
"""Validates klarix JSON reports against the report schema.

Usage: validate_report.py SCHEMA REPORT...; exits 1 on the first invalid one."""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    failed = False
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
        for error in validator.iter_errors(report):
            failed = True
            print(f"{path}: {'/'.join(map(str, error.path))}: {error.message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
