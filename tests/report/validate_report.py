#!/usr/bin/env python3
"""Validates run reports against docs/report.schema.json, all in one process:
  validate_report.py SCHEMA REPORT...
prints "valid REPORT" or "invalid REPORT" for each on stdout and every violation on
stderr; the exit status is 0 when every report is valid, 1 otherwise."""
import json
import sys

import jsonschema


def violations(validator, report_path):
    with open(report_path) as file:
        report = json.load(file)
    errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
    return ["/".join(str(p) for p in error.path) + ": " + error.message for error in errors]


def main(schema_path, report_paths):
    # Whole lines, so that the verdicts stay apart from the violations on a shared pipe.
    sys.stdout.reconfigure(line_buffering=True)
    with open(schema_path) as file:
        schema = json.load(file)
    validator = jsonschema.Draft202012Validator(
        schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
    all_valid = True
    for report_path in report_paths:
        found = violations(validator, report_path)
        for violation in found:
            print(report_path + ": " + violation, file=sys.stderr)
        print(("invalid " if found else "valid ") + report_path)
        all_valid = all_valid and not found
    return 0 if all_valid else 1


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print("usage: validate_report.py SCHEMA REPORT...", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
