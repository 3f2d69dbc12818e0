"""Peer side of bench/sim.R: statsmodels' VARMAX(...).simulate on a VARMA(1, 1)
model written by the R script.

Usage: sim_statsmodels.py DIR N REPS ROUNDS
  DIR holds A.bin, B.bin and Sig.bin (r x r column-major doubles each).
  Times ROUNDS calls of simulate(params, N, repetitions=REPS), prints one line
  per call with its processor seconds, then the lag-0 sample covariance of the last call's
  values (all times and repetitions pooled), row by row.
"""
import sys
import time
import warnings

import numpy as np
from statsmodels.tsa.statespace.varmax import VARMAX


def main():
    directory, n, reps, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    A = np.fromfile(f"{directory}/A.bin", dtype="<f8")
    r = int(round(np.sqrt(A.size)))
    A = A.reshape(r, r).T
    B = np.fromfile(f"{directory}/B.bin", dtype="<f8").reshape(r, r).T
    Sig = np.fromfile(f"{directory}/Sig.bin", dtype="<f8").reshape(r, r).T
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mod = VARMAX(np.zeros((10, r)), order=(1, 1), trend="n")
    # Parameter order: AR L1 (row by row per equation), MA L1, then the
    # lower Cholesky factor of Sig row by row.
    L = np.linalg.cholesky(Sig)
    chol = [L[i, j] for i in range(r) for j in range(i + 1)]
    params = np.concatenate([A.ravel(), B.ravel(), chol])
    assert len(params) == len(mod.param_names)
    out = None
    for _ in range(rounds):
        t0 = time.process_time()
        out = mod.simulate(params, n, repetitions=reps)
        print(time.process_time() - t0)
    vals = np.asarray(out).reshape(n, r, reps)
    pooled = vals.transpose(0, 2, 1).reshape(-1, r)
    cov = np.cov(pooled, rowvar=False)
    for row in cov:
        print(" ".join(repr(v) for v in row))


if __name__ == "__main__":
    main()
