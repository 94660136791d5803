#!/usr/bin/python3
"""Doxygen input filter: the public headers' own comments become the reference's text.

The headers are commented in plain // lines, the project's style. For Doxygen this filter
turns, line for line (so warnings keep their line numbers):
  - the file's opening comment block into the file's description (@file);
  - a comment block that stands right above a declaration (or a #define) into its description;
  - a comment after a member on the same line into that member's description (///<).
A block above a group of members (//@{ ... //@}) describes each member of the group. A class
description that opens with its "Threads:" line gets the file's first sentence (what the
header is for) in front, on the same line, so that the class lists say what each class is.
Comments followed by a blank line, an #include, #pragma or #if stay plain: they describe no
single declaration. In a block, lines indented after a blank comment line are code (examples);
indented lines that continue a paragraph (tables) keep their own line.
"""
import re
import sys

COMMENT = re.compile(r"^(\s*)//(?![/@])\s?(.*)$")
GROUP_MARK = re.compile(r"^(\s*)//(@[{}])\s*$")
CLASS = re.compile(r"^\s*(class|struct)\b")
FORWARD_DECLARATION = re.compile(r"^\s*(class|struct)\s+\w+\s*;")
DIRECTIVE_KEPT_PLAIN = re.compile(r"^\s*#\s*(include|pragma|if|ifdef|ifndef|else|elif|endif)\b")


def escaped(text):
    """Text with the characters Doxygen would read as commands or HTML escaped."""
    return re.sub(r"([\\<>&@])", r"\\\1", text)


def block_texts(texts):
    """The texts of one comment block as Doxygen text."""
    out = []
    previous_blank = False
    in_code = False
    for text in texts:
        indented = text.startswith("  ")
        if indented and (previous_blank or in_code):
            out.append("    " + text)
            in_code = True
        elif indented:
            out.append("\\n " + escaped(text.strip()))
        else:
            out.append(escaped(text))
            in_code = False
        previous_blank = not text.strip()
    return out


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


def first_sentence(texts):
    """The first sentence of a comment block's texts, or the whole block when it has no end."""
    joined = " ".join(text.strip() for text in texts)
    match = re.match(r"(.+?[.])(\s|$)", joined)
    return match.group(1) if match else joined


def convert(lines):
    out = list(lines)
    index = 0
    seen_code = False
    file_sentence = ""
    while index < len(lines):
        line = lines[index]
        group = GROUP_MARK.match(line)
        if group:
            out[index] = group.group(1) + "///" + group.group(2)
            index += 1
            continue
        if not COMMENT.match(line):
            if line.strip():
                seen_code = True
                cut = trailing_comment_start(line)
                # A forward declaration is not documented here: its comment would go to the
                # next declaration.
                if cut > 0 and line[:cut].strip() and not FORWARD_DECLARATION.match(line):
                    out[index] = line[:cut] + "///< " + escaped(line[cut + 2:].strip())
            index += 1
            continue
        end = index
        while end < len(lines) and COMMENT.match(lines[end]):
            end += 1
        following = lines[end] if end < len(lines) else ""
        block = range(index, end)
        matches = [COMMENT.match(lines[i]) for i in block]
        texts = [match.group(2) for match in matches]
        if not seen_code:
            # The file's description: one /** ... @file */ block on the same lines.
            file_sentence = escaped(first_sentence(texts))
            converted = block_texts(texts)
            converted[0] = "/** " + converted[0]
            converted[-1] = converted[-1] + " @file */"
            for i, text in zip(block, converted):
                out[i] = text
            seen_code = True
        elif following.strip() and not DIRECTIVE_KEPT_PLAIN.match(following):
            converted = block_texts(texts)
            if file_sentence and texts[0].startswith("Threads:") and CLASS.match(following):
                converted[0] = file_sentence + " \\n " + converted[0]
                file_sentence = ""
            for i, match, text in zip(block, matches, converted):
                out[i] = match.group(1) + "/// " + text
        index = end
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().split("\n")
    sys.stdout.write("\n".join(convert(lines)))


if __name__ == "__main__":
    main()
