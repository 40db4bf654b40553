#!/usr/bin/env python3
"""Prints coloured terminal lines at about RATE bytes a second until killed, for the benchmark of
many live sessions: 20 writes a second, each RATE / 20 bytes."""
import sys
import time

rate = int(sys.argv[1])
step = max(1, rate // 20)
words = b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
i = 0
start = time.monotonic()
sent = 0
out = sys.stdout.buffer
while True:
    chunk = bytearray()
    while len(chunk) < step:
        chunk += b"\x1b[3%dm%08d\x1b[0m " % (i % 8, i) + words[: 40 + i % 30] + b"\r\n"
        i += 1
    out.write(chunk)
    out.flush()
    sent += len(chunk)
    # Keep to the rate over the whole run, not per write.
    delay = start + sent / rate - time.monotonic()
    if delay > 0:
        time.sleep(delay)
