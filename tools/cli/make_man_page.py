#!/usr/bin/env python3
"""Writes exestub-tool's manual page from the tool's own help texts, so that the two cannot drift.

usage: make_man_page.py TOOL VERSION OUT

Runs TOOL --help and TOOL help COMMAND for every command --help lists, and lays them out as a
man(7) page: the usage lines as the synopsis, each command's help as it prints it, the exit codes.
"""
import os
import subprocess
import sys


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def roff_text(text):
    """Text that groff prints as it is: backslashes and minus signs escaped, no line taken for a
    request."""
    lines = []
    for line in text.splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def preformatted(text):
    return ".nf\n" + roff_text(text) + "\n.fi\n"


def split_overview(overview):
    """The usage lines, the (name, summary) of each command, and the paragraphs after the list."""
    usage, _, rest = overview.partition("\ncommands:\n")
    listing, _, notes = rest.partition("\n\n")
    commands = []
    for line in listing.splitlines():
        name, _, summary = line.strip().partition(" ")
        commands.append((name, summary.strip()))
    if not commands:
        sys.exit("make_man_page.py: --help lists no commands")
    synopsis = [line.strip().removeprefix("usage:").strip() for line in usage.splitlines()]
    return synopsis, commands, notes.strip()


def man_page(tool, version):
    synopsis, commands, notes = split_overview(run(tool, "--help"))
    exit_codes = ""
    paragraphs = notes.split("\n\n")
    if paragraphs and paragraphs[-1].startswith("exit codes:"):
        exit_codes = " ".join(paragraphs.pop().removeprefix("exit codes:").split())
    page = [
        f'.TH EXESTUB\\-TOOL 1 "" "exestub\\-tool {roff_text(version)}" "User Commands"\n.nh\n',
        ".SH NAME\n",
        "exestub\\-tool \\- build, tag and check the editions of a Windows installer bootstrap\n",
        ".SH SYNOPSIS\n",
        preformatted("\n".join(synopsis)),
        ".SH DESCRIPTION\n",
    ]
    for paragraph in paragraphs:
        page.append(".PP\n" + roff_text(" ".join(paragraph.split())) + "\n")
    page.append(".SH COMMANDS\n")
    for name, summary in commands:
        page.append(f".SS {roff_text(name)}\n{roff_text(summary)}.\n.PP\n")
        page.append(preformatted(run(tool, "help", name).rstrip("\n")))
    if exit_codes:
        page.append(".SH EXIT STATUS\n" + roff_text(exit_codes) + "\n")
    page.append(".SH FILES\n.TP\n.I share/exestub/sign\\-edition.sh\n"
                "beside the tool's installation: signs an edition and makes its tagged copies "
                "(run it with \\-\\-help).\n")
    page.append(".SH SEE ALSO\n.BR osslsigncode (1)\n")
    return "".join(page)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_man_page.py TOOL VERSION OUT")
    tool, version, out = sys.argv[1:]
    text = man_page(tool, version)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
