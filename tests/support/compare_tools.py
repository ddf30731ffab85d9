#!/usr/bin/env python3
r"""The Linux exestub-tool and exestub-tool.exe under Wine give the same results.

usage: compare_tools.py LINUX_TOOL WINDOWS_TOOL

Both tools get the same inputs (a synthetic edition, a signed-looking copy, payload files) in
folders of their own with the same relative names, and run with that folder as their current
directory, so that their output names the same paths. Compared: pack's records, build's edition
(with a non-ASCII caption given on the command line; compressed at the default level and at level
3, and raw with --store, of a payload of real code and text), inspect, verify and extract of the
compressed one, finish's image, inspect (text and JSON),
verify, tag and tag --show, extract's files, build and extract on a path of more than 260
characters in Latin, Cyrillic and CJK letters, and the exit codes and messages of refusals (a
hard-linked image for finish, a folder in the way of extract, both leaving their inputs as they
were); verify --signed on the signed, tampered and untrusted images of signature_cases.py, verdict
and message; four packs into one folder at once, on each system, must all finish and leave one
whole set; and every writing command (build, finish, tag, extract, pack) must write the same bytes
with its output named in each Windows path form (drive-absolute with either separator,
root-relative, relative, ".\", "\\?\", UNC through a share Wine maps in
WINEPREFIX/dosdevices/unc, the roots of a share and of a drive mapped there too, longer than 260
characters, non-ASCII), extract and pack creating their folder. WINEPREFIX and the rest of Wine's
environment come from the caller. Prints one line per difference and exits 1 when there is any.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signature_cases import make_signature_cases  # noqa: E402
from synthetic_edition import write_edition  # noqa: E402


DEEP = "/".join(["\u00e9t\u00e9-\u0416-\u65e5\u672c"] + [c * 24 for c in "abcdefghijkl"])


def run(tool, cwd, args):
    command = ([tool] if not tool.endswith(".exe") else ["wine", tool]) + args
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def records(folder):
    """The record files pack wrote, by name, with their bytes."""
    found = {}
    for entry in os.listdir(folder):
        if entry.startswith("records-"):
            for name in os.listdir(os.path.join(folder, entry)):
                with open(os.path.join(folder, entry, name), "rb") as f:
                    found[name] = f.read()
    return found


def tree(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def concurrent_packs(tool, cwd, runs=4):
    """Faults of `runs` packs into one folder at once: each must finish, and one whole set stay."""
    command = ([tool] if not tool.endswith(".exe") else ["wine", tool])
    args = ["pack", "payload/BrelixUpdater.exe", "payload/page.html", "-o", "shared"]
    started = [subprocess.Popen(command + args, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
               for _ in range(runs)]
    faults = []
    for process in started:
        _, err = process.communicate()
        if process.returncode != 0:
            faults.append("concurrent packs: exit %d (%r)" % (process.returncode, err[:200]))
    folder = os.path.join(cwd, "shared")
    with open(os.path.join(folder, "payload.rc")) as f:
        named = [line.split('"')[1] for line in f if " RCDATA " in line]
    # Windows paths as the resource script holds them: Z:\\tmp\\... is /tmp/... here.
    named = [n.replace("\\\\", "/").replace("\\", "/") for n in named]
    named = [n[2:] if n[1:2] == ":" else n for n in named]
    missing = [n for n in named if not os.path.isfile(n)]
    generations = [n for n in os.listdir(folder) if n.startswith("records-")]
    if len(named) != 2 or missing or len(generations) > 2:
        faults.append("concurrent packs: %d records named, %d missing, %d record folders" %
                      (len(named), len(missing), len(generations)))
    return faults

# The folder that a drive letter of its own maps to, below the Windows side's: not the side's folder
# itself, or Wine would name the current directory by that drive, and "\a" would mean its root.
DRIVE_ROOT = "forms/drive-root"


def windows_path(linux_path):
    """The Windows spelling of an absolute Linux path under Wine, whose drive Z: is the root."""
    return "Z:" + linux_path.replace("/", "\\")


# The forms of a path the Windows tool is given for its output, each as (title, the Windows
# spelling of a folder, the same folder relative to the side's own, which the Linux tool gets).
# `here` is the Windows side's folder; `share` the UNC name Wine maps to it, and `drive_root` the
# root of a drive Wine maps to it ("Y:\\"), or None. Wine's drive for the Linux root is Z:, which
# stands in the titles' C:.
def path_forms(here, share, drive_root):
    drive = windows_path(here)
    forms = [
        ("C:\\a\\b.exe", drive + "\\forms\\drive", "forms/drive"),
        ("C:/a/b.exe", "Z:" + here + "/forms/slashes", "forms/slashes"),
        ("\\a\\b.exe", drive[2:] + "\\forms\\root", "forms/root"),
        ("a\\b.exe", "forms\\relative", "forms/relative"),
        ("C:a\\b.exe (the drive's current folder)", "Z:forms\\drive-relative",
         "forms/drive-relative"),
        ("C:b.exe", "Z:", "."),
        (".\\b.exe", ".", "."),
        ("\\\\?\\C:\\a\\b.exe", "\\\\?\\" + drive + "\\forms\\verbatim", "forms/verbatim"),
        ("over 260 characters", DEEP.replace("/", "\\"), DEEP),
        ("non-ASCII", "forms\\\u00e9t\u00e9 \u0416 \u65e5", "forms/\u00e9t\u00e9 \u0416 \u65e5"),
    ]
    if share is not None:
        forms.append(("\\\\server\\share\\b.exe", share + "\\forms\\unc", "forms/unc"))
        forms.append(("\\\\server\\share\\b.exe at the share's root", share, "."))
    if drive_root is not None:
        forms.append(("C:\\b.exe at a drive's root", drive_root, DRIVE_ROOT))
        forms.append(("\\\\?\\C:\\b.exe at a drive's root", "\\\\?\\" + drive_root, DRIVE_ROOT))
    return forms


# Every writing command, its output named NAME in FOLDER ("{}" in the arguments), and what it
# writes there: a file, or a folder the command creates.
WRITERS = [
    ("build", ["build", "--payload", "payload", "-o", "{}build.exe"], "build.exe"),
    ("finish", ["finish", "e.exe", "--rcdata-codepage", "1252", "-o", "{}finish.exe"],
     "finish.exe"),
    ("tag", ["tag", "signed.exe", "campaign-42", "-o", "{}tag.exe"], "tag.exe"),
    ("extract", ["extract", "e.exe", "-o", "{}extracted"], "extracted"),
    ("pack", ["pack", "payload/BrelixUpdater.exe", "payload/page.html", "-o", "{}packed"],
     "packed"),
]


def compare_path_forms(tools, folders, share, drive_root):
    """Faults of every writing command given its output in each Windows path form."""
    faults = []
    forms = path_forms(folders["windows"], share, drive_root)
    for _, _, relative in forms:
        for side in folders:
            os.makedirs(os.path.join(folders[side], relative), exist_ok=True)
    for title, windows_folder, relative in forms:
        for command, args, name in WRITERS:
            # One name per form, so that the forms that share a folder (".") do not meet.
            prefix = {"windows": windows_folder + ("" if windows_folder[-1] in "\\:" else "\\"),
                      "linux": relative + "/"}
            unique = "%s-" % forms.index((title, windows_folder, relative))
            results = {}
            for side in tools:
                given = [a.replace("{}", prefix[side] + unique) for a in args]
                results[side] = run(tools[side], folders[side], given)
            what = "%s into %s" % (command, title)
            if results["linux"][0] != 0 or results["windows"][0] != 0:
                faults.append("%s: exit %d on Linux, %d on Windows (%r)" %
                              (what, results["linux"][0], results["windows"][0],
                               results["windows"][2][:300]))
                continue
            made = {side: os.path.join(folders[side], relative, unique + name) for side in tools}
            if not all(os.path.exists(made[side]) for side in tools):
                faults.append("%s: nothing at %s on %s" % (what, relative, " and ".join(
                    side for side in tools if not os.path.exists(made[side]))))
            elif command == "pack":
                same = records(made["linux"]) == records(made["windows"]) != {}
            elif command == "extract":
                same = tree(made["linux"]) == tree(made["windows"]) != {}
            else:
                same = filecmp.cmp(made["linux"], made["windows"], shallow=False)
            if not same:
                faults.append("%s: what the tools wrote differs" % what)
    return faults, len(forms)


def main():
    linux_tool, windows_tool = (os.path.abspath(p) for p in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix="exestub-compare-")
    faults = []
    share_link = drive_link = None
    form_count = 0
    try:
        inputs = os.path.join(work, "inputs")
        os.makedirs(os.path.join(inputs, "payload"))
        write_edition(os.path.join(inputs, "e.exe"), 3 << 20, False, records=5)
        write_edition(os.path.join(inputs, "signed.exe"), 1 << 20, True, records=3)
        for name, data in (("BrelixUpdater.exe", b"MZ updater"), ("page.html", b"<html></html>"),
                           ("empty.gif", b"")):
            with open(os.path.join(inputs, "payload", name), "wb") as f:
                f.write(data)
        with open(os.path.join(inputs, "text.txt"), "w") as f:
            f.write("not an image\n")
        signature_steps = make_signature_cases(linux_tool, inputs, "signatures")
        # A payload worth compressing: real code (the Linux tool itself), a synthetic edition and
        # text, for the default level's long-distance matching over a fitted window.
        os.makedirs(os.path.join(inputs, "big"))
        shutil.copyfile(os.path.join(inputs, "payload", "BrelixUpdater.exe"),
                        os.path.join(inputs, "big", "BrelixUpdater.exe"))
        shutil.copyfile(linux_tool, os.path.join(inputs, "big", "tool.bin"))
        shutil.copyfile(os.path.join(inputs, "e.exe"), os.path.join(inputs, "big", "e.exe"))
        with open(os.path.join(inputs, "big", "notes.html"), "w") as f:
            f.write("".join("<p>line %d of the notes</p>\n" % i for i in range(20000)))
        folders = {}
        for side in ("linux", "windows"):
            folders[side] = os.path.join(work, side)
            shutil.copytree(inputs, folders[side])
            os.makedirs(os.path.join(folders[side], "out"))
            os.makedirs(os.path.join(folders[side], "out2"))
            os.makedirs(os.path.join(folders[side], "outbig"))
            # A folder whose path passes 260 characters, in letters of no ANSI code page.
            deep = os.path.join(folders[side], DEEP)
            os.makedirs(deep)
            shutil.copytree(os.path.join(inputs, "payload"), os.path.join(deep, "payload"))
            # A hard-linked image, and an extraction with a folder in the way of its second file.
            shutil.copyfile(os.path.join(inputs, "e.exe"), os.path.join(folders[side], "h.exe"))
            os.link(os.path.join(folders[side], "h.exe"), os.path.join(folders[side], "h2.exe"))
            os.makedirs(os.path.join(folders[side], "out3", "file01.bin"))
            with open(os.path.join(folders[side], "out3", "BrelixUpdater.exe"), "wb") as f:
                f.write(b"kept")
            shutil.copyfile(os.path.join(inputs, "e.exe"),
                            os.path.join(folders[side], "out2", "BrelixUpdater.exe"))
        tools = {"linux": linux_tool, "windows": windows_tool}
        # Fixed record times; a UTF-8 locale, through which Wine hands arguments on.
        os.environ.update({"SOURCE_DATE_EPOCH": "1700000000", "LC_ALL": "C.UTF-8"})

        steps = [
            ("pack", ["pack", "payload/BrelixUpdater.exe", "payload/page.html",
                      "payload/empty.gif", "-o", "packed"], "out", 0),
            # Non-ASCII text on the command line: the Windows tool reads it as UTF-16.
            ("build", ["build", "--payload", "payload", "--caption", "\u00c9chec \u0416 \u65e5",
                       "--message", "Erreur 0x%1!x!", "-o", "setup.exe"], "all", 0),
            ("verify of the built edition", ["verify", "setup.exe"], "all", 0),
            ("inspect of the built edition", ["inspect", "--json", "setup.exe"], "all", 0),
            ("build, compressed at the default level", ["build", "--payload", "big", "-o",
                                                        "big.exe"], "all", 0),
            ("build at level 3", ["build", "--payload", "big", "--level", "3", "-o", "big3.exe"],
             "all", 0),
            ("build --store", ["build", "--payload", "big", "--store", "-o", "raw.exe"], "all", 0),
            ("inspect of the compressed edition", ["inspect", "big.exe"], "all", 0),
            ("verify of the compressed edition", ["verify", "big.exe"], "all", 0),
            ("extract of the compressed edition", ["extract", "big.exe", "-o", "outbig"],
             "all", 0),
            ("extract over its own image", ["extract", "out2/BrelixUpdater.exe", "out2"], "all", 1),
            ("build on a long Unicode path", ["build", "--payload", DEEP + "/payload", "-o",
                                              DEEP + "/\u5b89\u88c5.exe"], "all", 0),
            ("extract on a long Unicode path", ["extract", DEEP + "/\u5b89\u88c5.exe", DEEP],
             "all", 0),
            ("finish", ["finish", "e.exe", "--rcdata-codepage", "1252"], "all", 0),
            ("inspect", ["inspect", "e.exe"], "all", 0),
            ("inspect --json", ["inspect", "--json", "e.exe"], "all", 0),
            ("verify", ["verify", "e.exe"], "all", 0),
            ("tag", ["tag", "signed.exe", "campaign-42", "-o", "tagged.exe"], "all", 0),
            ("tag --show", ["tag", "--show", "tagged.exe"], "all", 0),
            ("tag in place", ["tag", "tagged.exe", "second", "-o", "tagged.exe", "--checksum"],
             "all", 0),
            ("extract", ["extract", "e.exe", "out"], "all", 0),
            ("inspect of a text file", ["inspect", "text.txt"], "all", 1),
            ("verify of a missing file", ["verify", "missing.exe"], "code", 1),
            ("tag of an unsigned image", ["tag", "e.exe", "x", "-o", "t.exe"], "all", 1),
            ("usage error", ["finish"], "all", 2),
            ("finish of a hard-linked image", ["finish", "h2.exe"], "all", 1),
            # The writer's refusals, the same for every command and on both systems.
            ("build over a hard-linked file", ["build", "--payload", "payload", "-o", "h2.exe"],
             "all", 1),
            ("tag over a hard-linked file", ["tag", "signed.exe", "x", "-o", "h2.exe"], "all", 1),
            ("build into a missing folder", ["build", "--payload", "payload", "-o",
                                             "none/setup.exe"], "all", 1),
            ("build over one of its inputs", ["build", "payload/BrelixUpdater.exe",
                                              "payload/page.html", "-o", "payload/page.html"],
             "all", 1),
            ("extract with a folder in the way", ["extract", "e.exe", "out3"], "all", 1),
        ] + signature_steps
        for title, args, compare, expected in steps:
            results = {side: run(tools[side], folders[side], args) for side in tools}
            linux, windows = results["linux"], results["windows"]
            if linux[0] != expected:
                faults.append("%s: exit %d on Linux, not %d (%r)" %
                              (title, linux[0], expected, linux[2][:200]))
            if linux[0] != windows[0]:
                faults.append("%s: exit %d on Linux, %d on Windows (%r)" %
                              (title, linux[0], windows[0], windows[2][:200]))
            if compare == "all" and linux[1:] != windows[1:]:
                faults.append("%s: output differs:\n  Linux:   %r %r\n  Windows: %r %r" %
                              (title, linux[1][:300], linux[2][:300], windows[1][:300],
                               windows[2][:300]))
        for side in tools:
            faults += [side + ": " + f for f in concurrent_packs(tools[side], folders[side])]
        # Wine maps \\server\share to WINEPREFIX/dosdevices/unc/server/share, and a drive X: to
        # WINEPREFIX/dosdevices/x:: links there make a share and a drive of the Windows side's folder.
        share = drive_root = None
        if os.environ.get("WINEPREFIX"):
            devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
            unc = os.path.join(devices, "unc", "localhost")
            os.makedirs(unc, exist_ok=True)
            share_link = os.path.join(unc, os.path.basename(work))
            os.symlink(folders["windows"], share_link)
            share = "\\\\localhost\\" + os.path.basename(work)
            free = [d for d in "yxwvutsrqponm" if not os.path.lexists(os.path.join(devices, d + ":"))]
            if free:
                drive_link = os.path.join(devices, free[0] + ":")
                os.makedirs(os.path.join(folders["windows"], DRIVE_ROOT))
                os.symlink(os.path.join(folders["windows"], DRIVE_ROOT), drive_link)
                drive_root = free[0].upper() + ":\\"
        else:
            print("compare_tools: no WINEPREFIX, so no UNC share nor drive: those forms are left out")
        form_faults, form_count = compare_path_forms(tools, folders, share, drive_root)
        faults += form_faults
        # What the refused commands were given is as it was, on both sides.
        with open(os.path.join(inputs, "e.exe"), "rb") as f:
            edition = f.read()
        for side in tools:
            if tree(folders[side] + "/out3") != {"BrelixUpdater.exe": b"kept"}:
                faults.append("%s: extract with a folder in the way changed out3" % side)
            with open(os.path.join(folders[side], "h.exe"), "rb") as f:
                if f.read() != edition:
                    faults.append("%s: a refused write over a hard-linked file changed it" % side)
            with open(os.path.join(folders[side], "payload", "page.html"), "rb") as f:
                if f.read() != b"<html></html>":
                    faults.append("%s: build over one of its inputs changed it" % side)
        if tree(os.path.join(folders["linux"], "outbig")) != tree(os.path.join(inputs, "big")):
            faults.append("extract of the compressed edition: not the payload's files")
        for name in ("e.exe", "tagged.exe", "setup.exe", "big.exe", "big3.exe", "raw.exe",
                     "out2/BrelixUpdater.exe",
                     DEEP + "/\u5b89\u88c5.exe", DEEP + "/page.html"):
            if not filecmp.cmp(os.path.join(folders["linux"], name),
                               os.path.join(folders["windows"], name), shallow=False):
                faults.append("%s: the images differ" % name)
        for out in ("out", "outbig"):
            if tree(os.path.join(folders["linux"], out)) != tree(os.path.join(folders["windows"],
                                                                              out)):
                faults.append("extract into %s: the files differ" % out)
        linux_records = records(os.path.join(folders["linux"], "packed"))
        if not linux_records or linux_records != records(os.path.join(folders["windows"],
                                                                      "packed")):
            faults.append("pack: the records differ")
    finally:
        if drive_link is not None and os.path.islink(drive_link):
            os.unlink(drive_link)
        if share_link is not None and os.path.islink(share_link):
            os.unlink(share_link)
            for folder in (os.path.dirname(share_link), os.path.dirname(os.path.dirname(share_link))):
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
        shutil.rmtree(work, ignore_errors=True)
    for fault in faults:
        print("compare_tools: " + fault)
    if not faults:
        print("compare_tools: the Linux and the Windows tool agree on %d commands, and on %d "
              "writing commands with their output in %d path forms" %
              (len(steps), len(WRITERS), form_count))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
