"""Peer side of bench/acvf.R: statsmodels' VARProcess.acf on the models that
the R script wrote.

Usage: acvf_statsmodels.py DIR NLAGS BUDGET WRITE
  DIR     holds manifest.txt (lines "name r p") and, per model, name.A.bin
          (A_1..A_p as an r x r x p column-major double array) and name.Sig.bin
          (r x r column-major).
  NLAGS   number of lags (the result has NLAGS + 1 matrices).
  BUDGET  seconds of timed calls per model (at least one call is timed).
  WRITE   1: write each result to name.sm.bin as an r x r x (NLAGS + 1)
          column-major array, slice k being statsmodels' acf[k].
Prints one line per model: "name seconds_per_call calls".
"""
import sys
import time

import numpy as np
from statsmodels.tsa.vector_ar.var_model import VARProcess


def load_model(directory, name, r, p):
    # Column-major r x r x p: element (i, j, k) at i + r j + r^2 k, so a C-order
    # reshape to (p, r, r) gives [k, j, i]; swap the last two axes.
    a = np.fromfile(f"{directory}/{name}.A.bin", dtype="<f8").reshape(p, r, r)
    coefs = np.ascontiguousarray(a.transpose(0, 2, 1))
    sig = np.fromfile(f"{directory}/{name}.Sig.bin", dtype="<f8").reshape(r, r).T.copy()
    return coefs, sig


def main():
    directory, nlags, budget, write = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "1"
    with open(f"{directory}/manifest.txt") as f:
        models = [line.split() for line in f if line.strip()]
    for name, r, p in models:
        r, p = int(r), int(p)
        coefs, sig = load_model(directory, name, r, p)
        process = VARProcess(coefs, None, sig)
        # Timed calls until the budget is spent; the model object is built once,
        # as a caller holding a fitted process would.
        calls = 0
        start = time.perf_counter()
        while True:
            acf = process.acf(nlags=nlags)
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= budget:
                break
        print(f"{name} {elapsed / calls:.9g} {calls}", flush=True)
        if write:
            # [k, j, i] in C order is r x r x (nlags + 1) column-major [i, j, k].
            np.ascontiguousarray(acf.transpose(0, 2, 1)).astype("<f8").tofile(f"{directory}/{name}.sm.bin")


if __name__ == "__main__":
    main()
