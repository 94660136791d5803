#!/usr/bin/env python3
"""Checks that a shared library exports what its public headers declare and nothing else.

    check-exported-symbols.py LIBRARY HEADER_FOLDER... [--program-defines NAME...]

Every exported symbol must belong to a name the headers declare (a class, struct, namespace or
function at namespace scope), and no symbol may belong to a class the headers only name
(`struct Impl;` inside a public class): the members of such a class are the library's own, and an
internal change must not change the installed ABI. The other way round, every function the
headers declare at namespace scope (a line of its own, ending in ";") must be exported, except
those the program defines (--program-defines). Prints each symbol or name that breaks a rule.
"""

import pathlib
import re
import subprocess
import sys

# What nm puts before a class's name for the data the compiler makes for it.
SPECIAL_PREFIXES = (
    "typeinfo name for ",
    "typeinfo for ",
    "vtable for ",
    "VTT for ",
    "construction vtable for ",
    "guard variable for ",
    "non-virtual thunk to ",
    "virtual thunk to ",
)


def exported_symbols(library):
    out = subprocess.run(["nm", "-DC", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3:
            symbols.append(parts[2])
    return symbols


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


# A function declared at namespace scope: not indented, not inline, a parameter list, then ";".
FREE_FUNCTION = re.compile(
    r"^(?![\s#]|inline|constexpr|template|using|typedef|static)(?:\[\[\w+\]\]\s*)?[\w:<>,\s\*&]*?[\s\*&](\w+)\("
    r"[^;{}]*\)\s*(?:const\s*)?;", re.M)


def declared_functions(folders):
    names = set()
    for folder in folders:
        for header in sorted(pathlib.Path(folder).glob("*.h")):
            names.update(FREE_FUNCTION.findall(without_comments(header.read_text())))
    return names


def declarations(folders):
    """The names the headers give a body (defined), only name (forward), or declare as functions."""
    defined, forward, functions = set(), set(), set()
    for folder in folders:
        for header in sorted(pathlib.Path(folder).glob("*.h")):
            text = without_comments(header.read_text())
            for match in re.finditer(
                    r"\b(?:class|struct|union|namespace|enum(?:\s+class)?)\s+"
                    r"(?:LW_API\s+|LW_LOCAL\s+|\[\[[^\]]*\]\]\s*)*(\w+)\s*(?:final\s*)?([;{:])", text):
                name, end = match.groups()
                (forward if end == ";" else defined).add(name)
            for match in re.finditer(r"(\w+)\s*\(", text):
                functions.add(match.group(1))
    return defined, forward - defined, functions


def name_path(symbol):
    """The qualified name's parts, outside the parameter list and template arguments."""
    for prefix in SPECIAL_PREFIXES:
        if symbol.startswith(prefix):
            symbol = symbol[len(prefix):]
            break
    depth, cut = 0, []
    for ch in symbol:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            if ch == "(":
                break
            cut.append(ch)
    name = re.sub(r"\[abi:\w+\]", "", "".join(cut)).strip()
    # "int lwFoo::Bar" (a return type before a template function) keeps only the name.
    name = name.split(" ")[-1] if " " in name and "operator" not in name else name
    return [part for part in name.split("::") if part]


def problems(symbols, defined, forward, functions):
    found = []
    for symbol in symbols:
        path = name_path(symbol)
        if not path:
            found.append((symbol, "no name"))
            continue
        owner = path[0]
        if len(path) == 1:
            if owner not in functions and owner not in defined:
                found.append((symbol, "not declared in the public headers"))
            continue
        if owner not in defined:
            found.append((symbol, "%s is not declared in the public headers" % owner))
            continue
        hidden = [part for part in path[1:-1] if part in forward]
        if hidden:
            found.append((symbol, "%s is the library's own (only named in a public header)"
                          % hidden[0]))
    return found


def main():
    arguments = sys.argv[1:]
    program_defines = []
    if "--program-defines" in arguments:
        at = arguments.index("--program-defines")
        arguments, program_defines = arguments[:at], arguments[at + 1:]
    if len(arguments) < 2:
        sys.exit("usage: check-exported-symbols.py LIBRARY HEADER_FOLDER... [--program-defines NAME...]")
    library, folders = arguments[0], arguments[1:]
    symbols = exported_symbols(library)
    if not symbols:
        sys.exit("%s exports nothing" % library)
    found = problems(symbols, *declarations(folders))
    exported_names = {path[-1] for path in map(name_path, symbols) if path}
    for name in sorted(declared_functions(folders) - exported_names - set(program_defines)):
        found.append((name, "declared in a public header but not exported"))
    for symbol, why in found:
        print("%s: %s" % (symbol, why))
    print("%s: %d exported symbols, %d outside the public API" % (library, len(symbols), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
