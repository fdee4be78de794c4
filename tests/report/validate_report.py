#!/usr/bin/env python3
"""Validates a run report against docs/report.schema.json: exit status 0 when it is
valid, 1 with every violation on stderr otherwise."""
import json
import sys

import jsonschema


def main(schema_path, report_path):
    with open(schema_path) as file:
        schema = json.load(file)
    with open(report_path) as file:
        report = json.load(file)
    validator = jsonschema.Draft202012Validator(
        schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
    for error in errors:
        print("/".join(str(p) for p in error.path) + ": " + error.message, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
