#!/usr/bin/env python3
"""Writes the table of every text that the program looks up with Translate("key", "default").

The keys and their default texts are taken from the calls themselves, so the list that
`drovask-cli --lang-keys` prints cannot drift from the code. A call whose key or default
is not a string literal cannot be listed: it fails the build with its place named.
A table's texts are listed from each TKeyedText{"key", "default"} (text/keyed_text.h),
which must be made of literals too; Translate(text) of one such text has nothing to list.

Usage: text_keys.py OUTPUT SOURCE...
"""
import sys

# Tokens after which "Translate(" is a call, not a declaration ("std::string Translate(").
CALL_AFTER_WORDS = {"return", "co_return", "throw", "case", "else", "do"}


def tokens(text):
    """Yields (kind, value, line): kind is 'id', 'str' (the literal as written) or 'op'."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                yield ("str", text[i:j + 1], line)
            i = j + 1
        elif c.isalnum() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            # A prefixed literal (u8"...", L"...") is not a plain key.
            yield ("id", word, line)
            i = j
        else:
            two = text[i:i + 2]
            if two in ("::", "->"):
                yield ("op", two, line)
                i += 2
            else:
                yield ("op", c, line)
                i += 1


def literal(toks, k):
    """Adjacent string literals from toks[k]: (text as written, next index) or None."""
    parts = []
    while k < len(toks) and toks[k][0] == "str":
        parts.append(toks[k][1])
        k += 1
    return (" ".join(parts), k) if parts else None


def one_argument(toks, k):
    """Whether the parenthesis at toks[k] holds one argument (no comma outside brackets)."""
    depth = 0
    for kind, value, _ in toks[k:]:
        if kind != "op":
            continue
        if value in "([{":
            depth += 1
        elif value in ")]}":
            depth -= 1
            if depth == 0:
                return True
        elif value == "," and depth == 1:
            return False
    return False


def pair(toks, k, close):
    """Two literals separated by a comma from toks[k], then close: (key, text) or None."""
    key = literal(toks, k)
    text = key and key[1] < len(toks) and toks[key[1]][1] == "," and literal(toks, key[1] + 1)
    if not key or not text or text[1] >= len(toks) or toks[text[1]][1] != close:
        return None
    return key[0], text[0]


def keyed_texts(toks, path):
    """The TKeyedText{"key", "default"} of a table."""
    found, errors = [], []
    for k, (kind, value, line) in enumerate(toks):
        if kind != "id" or value != "TKeyedText" or k + 1 >= len(toks) or toks[k + 1][1] != "{":
            continue
        if k > 0 and toks[k - 1][1] == "struct":
            continue  # its definition
        texts = pair(toks, k + 2, "}")
        if not texts:
            errors.append(f"{path}:{line}: TKeyedText needs a literal key and a literal default")
            continue
        found.append((texts[0], texts[1], line))
    return found, errors


def calls(path):
    with open(path, encoding="utf-8") as f:
        toks = list(tokens(f.read()))
    found, errors = keyed_texts(toks, path)
    for k, (kind, value, line) in enumerate(toks):
        if kind != "id" or value != "Translate" or k + 1 >= len(toks) or toks[k + 1][1] != "(":
            continue
        before = toks[k - 1] if k > 0 else ("op", ";", 0)
        if before[1] in (".", "->"):
            continue  # a member: the form translator's own lookups of widget texts
        if before[1] == "::" and not (k > 1 and toks[k - 2][1] == "drovask"):
            continue  # a definition (TMUI::Translate)
        if before[0] == "id" and before[1] not in CALL_AFTER_WORDS:
            continue  # a declaration: "std::string Translate(const std::string& key, ..."
        if before[1] in ("&", "*", ">"):
            continue  # a declaration returning a reference, pointer or template
        if toks[k + 2][0] != "str" and one_argument(toks, k + 1):
            continue  # a TKeyedText, listed where it is made
        texts = pair(toks, k + 2, ")")
        if not texts:
            errors.append(f"{path}:{line}: Translate needs a literal key and a literal default")
            continue
        found.append((texts[0], texts[1], line))
    found.sort(key=lambda entry: entry[2])
    return found, errors


def main():
    # An option in the place of OUTPUT would be taken for the file to write ("--help" was).
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print(__doc__.strip(), file=sys.stderr if len(sys.argv) < 2 else sys.stdout)
        sys.exit(2 if len(sys.argv) < 2 else 0)
    output, sources = sys.argv[1], sorted(sys.argv[2:])
    lines, errors = [], []
    for path in sources:
        found, wrong = calls(path)
        errors += wrong
        for key, text, line in found:
            lines.append(f"{{{key}, {text}}},  // {path.rsplit('/', 2)[-2]}/{path.rsplit('/', 1)[-1]}:{line}")
    if errors:
        sys.stderr.write("\n".join(errors) + "\n")
        return 1
    content = "// Generated by scripts/text_keys.py from the program's Translate calls.\n"
    content += "\n".join(lines) + "\n"
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == content:
                return 0  # unchanged: nothing to rebuild
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
