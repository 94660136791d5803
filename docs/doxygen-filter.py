#!/usr/bin/python3
"""Doxygen input filter: the public headers' own comments become the reference's text.

The headers are commented in plain // lines, the project's style. For Doxygen this filter
turns, line for line (so warnings keep their line numbers):
  - the file's opening comment block into the file's description (@file);
  - a comment block that stands right above a declaration (or a #define) into its description;
  - a comment after a member on the same line into that member's description (///<).
A block above a group of members (//@{ ... //@}) describes each member of the group. Comments
followed by a blank line, an #include, #pragma or #if stay plain: they describe no
single declaration.
"""
import re
import sys

COMMENT = re.compile(r"^(\s*)//(?![/@])\s?(.*)$")
GROUP_MARK = re.compile(r"^(\s*)//(@[{}])\s*$")
DIRECTIVE_KEPT_PLAIN = re.compile(r"^\s*#\s*(include|pragma|if|ifdef|ifndef|else|elif|endif)\b")


def trailing_comment_start(line):
    """Where a // comment after code begins, or -1; a // inside a string literal is no comment."""
    quoted = False
    index = 0
    while index < len(line) - 1:
        char = line[index]
        if char == "\\" and quoted:
            index += 2
            continue
        if char == '"':
            quoted = not quoted
        elif not quoted and line.startswith("//", index) and not line.startswith("///", index):
            return index
        index += 1
    return -1


def doc_text(text):
    """A comment's text as Doxygen text: an indented line (an example, a table) as code, the
    rest with the characters Doxygen would read as commands or HTML escaped."""
    if text.startswith("  "):
        return "    " + text
    return re.sub(r"([\\<>&@])", r"\\\1", text)


def convert(lines):
    out = list(lines)
    index = 0
    seen_code = False
    while index < len(lines):
        group = GROUP_MARK.match(lines[index])
        if group:
            out[index] = group.group(1) + "///" + group.group(2)
            index += 1
            continue
        if not COMMENT.match(lines[index]):
            if lines[index].strip():
                seen_code = True
                cut = trailing_comment_start(lines[index])
                if cut > 0 and lines[index][:cut].strip():
                    out[index] = lines[index][:cut] + "///<" + doc_text(lines[index][cut + 2:].strip())
            index += 1
            continue
        end = index
        while end < len(lines) and COMMENT.match(lines[end]):
            end += 1
        following = lines[end] if end < len(lines) else ""
        block = range(index, end)
        if not seen_code:
            # The file's description: one /** @file ... */ block on the same lines.
            texts = [COMMENT.match(lines[i]).group(2) for i in block]
            texts = [doc_text(text) for text in texts]
            texts[0] = "/** " + texts[0]
            texts[-1] = texts[-1] + " @file */"
            for i, text in zip(block, texts):
                out[i] = text
            seen_code = True
        elif following.strip() and not DIRECTIVE_KEPT_PLAIN.match(following):
            for i in block:
                match = COMMENT.match(lines[i])
                out[i] = match.group(1) + "/// " + doc_text(match.group(2))
        index = end
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().split("\n")
    sys.stdout.write("\n".join(convert(lines)))


if __name__ == "__main__":
    main()
