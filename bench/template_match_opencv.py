#!/usr/bin/python3
"""OpenCV's matchTemplate (TM_CCOEFF_NORMED) on the same grey files, for template_match_bench.

Arguments: the screen PNG, then template PNGs. Prints one line per template:
"<template> <median ms of 3 runs> <x> <y> <score> <threads>". Exits 3 when OpenCV is not installed.
"""
import sys
import time

try:
    import cv2
except ImportError:
    sys.exit(3)

screen = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE)
for path in sys.argv[2:]:
    tpl = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    times = []
    for _ in range(3):
        start = time.perf_counter()
        res = cv2.matchTemplate(screen, tpl, cv2.TM_CCOEFF_NORMED)
        _, score, _, loc = cv2.minMaxLoc(res)
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(f"{path} {times[len(times) // 2]:.2f} {loc[0]} {loc[1]} {score:.4f} {cv2.getNumThreads()}", flush=True)
