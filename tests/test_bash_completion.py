"""The bash completion that the package installs: it completes the
options, the formats and the files where a file is asked for."""

import os
import pathlib
import subprocess

import pytest

COMPLETION = pathlib.Path(os.environ.get("BOOKLIST_SOURCE_DIR", "."),
                          "packaging", "booklist.bash-completion")
BASH_COMPLETION = pathlib.Path("/usr/share/bash-completion/bash_completion")


def complete(words, cwd):
    """What bash offers for the command line `words`, the last one being
    completed."""
    script = """
        source %s
        source %s
        COMP_WORDS=(%s)
        COMP_CWORD=%d
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        _booklist booklist "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        printf '%%s\\n' "${COMPREPLY[@]}"
    """ % (BASH_COMPLETION, COMPLETION,
           " ".join("'%s'" % w for w in words), len(words) - 1)
    done = subprocess.run(["bash", "-c", script], cwd=cwd,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return sorted(line for line in done.stdout.splitlines() if line)


@pytest.mark.skipif(not BASH_COMPLETION.exists(),
                    reason="bash-completion is not installed")
@pytest.mark.parametrize("words,offered", [
    (["booklist", "--re"], ["--read-timeout=", "--restart", "--retries=",
                            "--retry-delay=", "--retry="]),
    (["booklist", "--retry", ""], []),
    (["booklist", "--format", ""], ["atom", "csv", "html", "jsonl", "text",
                                    "xlsx"]),
    (["booklist", "--format", "j"], ["jsonl"]),
    (["booklist", "-o", "bo"], ["books.txt"]),
    (["booklist", "--cacert", "c"], ["ca.pem"]),
    (["booklist", "--retries", ""], []),
])
def test_completion_offers(tmp_path, words, offered):
    (tmp_path / "books.txt").write_text("")
    (tmp_path / "ca.pem").write_text("")
    assert complete(words, tmp_path) == offered


def test_installed_where_the_documentation_says(tmp_path):
    # The README and the man page tell where the script is, under /usr or
    # /usr/local; an install rule that moved it would leave them wrong.
    source = pathlib.Path(os.environ.get("BOOKLIST_SOURCE_DIR", "."))
    build = pathlib.Path(os.environ.get("BOOKLIST_BUILD_DIR", source / "build"))
    done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    place = "share/bash-completion/completions/booklist"
    assert (tmp_path / place).read_bytes() == COMPLETION.read_bytes()
    readme = (source / "README.md").read_text()
    man = (source / "man" / "booklist.1").read_text().replace("\\-", "-")
    for prefix in ("/usr/", "/usr/local/"):
        assert "`" + prefix + place + "`" in readme, prefix
    assert ".I /usr/" + place + "\n" in man
    assert "Installed as /usr/" + place + "." in COMPLETION.read_text()
