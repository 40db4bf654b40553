#!/usr/bin/env python3
"""Writes exactly N bytes of coloured terminal lines to its terminal, for the terminal
benchmarks. --wait reads one line first; --done FILE is created when all bytes are out. Then it
sleeps, so that the session stays alive with its output in the replay buffer."""
import os
import sys
import termios
import time

n = int(sys.argv[1])
wait = "--wait" in sys.argv
done = sys.argv[sys.argv.index("--done") + 1] if "--done" in sys.argv else None

# Raw bytes out (no LF to CRLF), nothing echoed: the byte count the page sees is exactly n.
attrs = termios.tcgetattr(1)
attrs[1] &= ~termios.ONLCR
attrs[3] &= ~(termios.ECHO | termios.ICANON)
termios.tcsetattr(1, termios.TCSANOW, attrs)
if wait:
    os.read(0, 1)

words = b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
block = bytearray()
i = 0
while len(block) < 1 << 20:
    line = b"\x1b[3%dm%08d\x1b[0m " % (i % 8, i) + words[: 60 + i % 20] + b"\r\n"
    block += line
    i += 1
left = n
while left:
    chunk = block[: min(left, len(block))]
    view = memoryview(chunk)
    while view:
        w = os.write(1, view)
        view = view[w:]
    left -= len(chunk)
if done:
    open(done, "w").close()
time.sleep(3600)
