#!/usr/bin/env python3
"""Types the page numbers for booklist's dialogue, as a person at a terminal.

    type_pages.py BINARY FIRST LAST CONSOLE_FILE

Runs BINARY and types FIRST, then LAST, each once its prompt is on the
screen (or after PROMPT_WAIT seconds, with a warning), showing what it types
after the prompt as a terminal would. The program's own output goes to the
screen and, byte for byte, to CONSOLE_FILE. Exits with the program's status;
stops it after RUN_LIMIT seconds (status 124). On Ctrl-C it waits for the
program, which got the signal too, then ends the way an interrupted program
does. scripts/demo.sh runs it.
"""

import os
import selectors
import signal
import subprocess
import sys
import time

PROMPTS = ["起始页(>=1):".encode(), "终止页(>=起始页[适度爬取,太多小心IP被封哦]):".encode()]
PROMPT_WAIT = 10
RUN_LIMIT = 90


def say(message):
    print(f"\ndemo: {message}", file=sys.stderr, flush=True)


def type_line(proc, screen, text, last):
    line = (text + "\n").encode()
    screen.write(line)
    screen.flush()
    try:
        proc.stdin.write(line)
        proc.stdin.flush()
        if last:
            proc.stdin.close()
    except BrokenPipeError:
        pass


def converse(proc, typed, console, screen):
    """Answers the prompts and copies the output until the program closes it.
    Returns False when the program ran past RUN_LIMIT (and was stopped)."""
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    tail = b""
    answered = 0
    started = waiting_since = time.monotonic()
    while True:
        now = time.monotonic()
        if answered < len(typed):
            shown = tail.endswith(PROMPTS[answered])
            if shown or now - waiting_since > PROMPT_WAIT:
                if not shown:
                    say(f"prompt {answered + 1} did not appear within {PROMPT_WAIT} s; typing anyway")
                type_line(proc, screen, typed[answered], answered == len(typed) - 1)
                answered += 1
                waiting_since = now
                continue
        if now - started > RUN_LIMIT:
            proc.kill()
            say(f"booklist still ran after {RUN_LIMIT} s; stopped it")
            proc.wait()
            return False
        if not sel.select(timeout=0.2):
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            return True
        console.write(chunk)
        console.flush()
        screen.write(chunk)
        screen.flush()
        tail = (tail + chunk)[-256:]


def main():
    if len(sys.argv) != 5:
        print("usage: type_pages.py BINARY FIRST LAST CONSOLE_FILE", file=sys.stderr)
        return 64
    binary, first, last, console_path = sys.argv[1:5]
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        with open(console_path, "wb") as console:
            if not converse(proc, [first, last], console, sys.stdout.buffer):
                return 124
        rc = proc.wait(timeout=RUN_LIMIT)
        return rc if rc >= 0 else 128 - rc
    except KeyboardInterrupt:
        # booklist got the Ctrl-C too and ends with status 2; then end the
        # way an interrupted program does, so the shell sees it.
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130


if __name__ == "__main__":
    sys.exit(main())
