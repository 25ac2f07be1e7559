#!/usr/bin/env python3
"""Writes the gavrix(1) manual page from the tool's own --help texts.

Usage: make_man.py GAVRIX OUTPUT VERSION

The page holds the tool's description, every subcommand's usage line and
options as `gavrix SUBCOMMAND --help` prints them (CLI11's layout: an option
line begins with two spaces, its description starts in column 30 or on
continuation lines indented to it), and the sections no help text carries:
exit status, files, see also. SOURCE_DATE_EPOCH, when set, dates the page.
"""
import datetime
import os
import subprocess
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def help_text(gavrix, *args):
    return subprocess.run([gavrix, *args, "--help"], check=True, capture_output=True, text=True).stdout


def options(lines):
    """(name, description) pairs of the option lines."""
    entries = []
    for line in lines:
        if line.startswith(" " * 30) and entries:
            entries[-1][1].append(line.strip())
        elif line.startswith("  ") and line.strip():
            head, desc = line[2:30].rstrip(), line[30:].strip()
            if len(line) <= 30 or line[28:30] != "  ":
                head, desc = line.strip(), ""
            entries.append((head, [desc] if desc else []))
    return [(head, " ".join(desc)) for head, desc in entries]


def sections(text):
    """The help's description, usage line and named blocks ("Options", "Subcommands")."""
    lines = text.splitlines()
    blocks, current = {}, None
    description, usage = [], ""
    for line in lines:
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):]
        elif line.endswith(":") and not line.startswith(" "):
            current = line[:-1]
            blocks[current] = []
        elif current:
            blocks[current].append(line)
        elif line.strip():
            description.append(line.strip())
    return " ".join(description), usage, blocks


def main():
    gavrix, output, version = sys.argv[1:4]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", datetime.datetime.now().timestamp()))
    date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d")
    description, _, blocks = sections(help_text(gavrix))
    out = [
        f'.TH GAVRIX 1 "{date}" "gavrix {version}" "User Commands"',
        ".SH NAME",
        "gavrix \\- " + roff(description.split(": ", 1)[-1]),
        ".SH SYNOPSIS",
        ".B gavrix",
        ".I SUBCOMMAND",
        "[\\fIOPTIONS\\fR]",
        ".br",
        ".B gavrix",
        "\\-\\-help | \\-\\-version",
        ".SH DESCRIPTION",
        roff(description) + ".",
        "Each subcommand below prints its own help with",
        ".BR \"gavrix \\fISUBCOMMAND\\fB \\-\\-help\" .",
        ".SH COMMANDS",
    ]
    for name, summary in options(blocks.get("Subcommands", [])):
        sub_description, usage, sub_blocks = sections(help_text(gavrix, name))
        out += [f'.SS "gavrix {roff(name)}"', roff(sub_description or summary) + ".", ".PP", ".B " + roff(usage)]
        positionals = options(sub_blocks.get("Positionals", []))
        for head, desc in positionals + options(sub_blocks.get("Options", [])):
            if head.startswith("-h,--help"):
                continue
            out += [".TP", ".B " + roff(head), roff(desc)]
    out += [
        ".SH ENVIRONMENT",
        "Passwords given as options can be read by every user of the machine in the process list;",
        "prefer these variables (or \\fB\\-\\-login\\-password\\-file\\fR). An option wins over its variable.",
        "Without any login password, the password is asked on the terminal without echo.",
        ".TP",
        ".B GAVRIX_LOGIN_PASSWORD",
        "The password of the server's login (\\fB\\-\\-login\\-password\\fR).",
        ".TP",
        ".B GAVRIX_ENCRYPTION_PASSWORD",
        "The connection's encryption password (\\fB\\-\\-remote\\-encryption\\-password\\fR); it switches",
        "encryption on. It must be the server's \\fBEncryptionPassword=\\fR, which also enciphers every",
        "login: with another key the server refuses each login as if the password were wrong.",
        ".TP",
        ".B GAVRIX_TABLE_PASSWORD",
        "The password of encrypted tables (\\fB\\-\\-password\\fR).",
        ".SH EXIT STATUS",
        "0 success, 1 an operation failed (the message on standard error), 2 wrong usage.",
        "A transfer stopped by SIGINT (Ctrl+C) or SIGTERM exits 130 or 143, the table in progress",
        "closed with the records copied so far.",
        ".SH FILES",
        ".TP",
        ".I ~/.config/Gavrix/Gavrix Transfer/aliases.ini",
        "The source aliases: one section per alias with Path=, Driver= and CodePage=.",
        ".TP",
        ".I /etc/gavrix/server.ini",
        "The configuration of the server run as a service; see",
        ".BR gavrix\\-server (8).",
        ".SH SEE ALSO",
        ".BR gavrix\\-server (8),",
        ".BR gavrix\\-transfer (1)",
    ]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
