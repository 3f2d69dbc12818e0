"""Peer side of bench/ou.R: scipy.linalg.expm on the matrices the R script wrote.

Usage: ou_expm_scipy.py DIR BUDGET
  DIR     holds sizes.txt (one size n per line) and, per size, expm_<n>.bin
          (an n x n column-major double matrix).
  BUDGET  CPU seconds of timed calls per matrix (at least one call is timed).
Writes expm_<n>.scipy.bin (column-major) and prints "n seconds_per_call calls"
per matrix.
"""
import sys
import time

import numpy as np
from scipy.linalg import expm


def main():
    directory, budget = sys.argv[1], float(sys.argv[2])
    with open(f"{directory}/sizes.txt") as f:
        sizes = [int(line) for line in f if line.strip()]
    for n in sizes:
        a = np.fromfile(f"{directory}/expm_{n}.bin", dtype="<f8").reshape(n, n).T.copy()
        expm(a)  # warm-up
        calls, start = 0, time.process_time()
        while True:
            e = expm(a)
            calls += 1
            elapsed = time.process_time() - start
            if elapsed >= budget:
                break
        e.T.astype("<f8").tofile(f"{directory}/expm_{n}.scipy.bin")
        print(f"{n} {elapsed / calls:.9g} {calls}")


if __name__ == "__main__":
    main()
