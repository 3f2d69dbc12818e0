"""Peer side of bench/fit.R: statsmodels' VARMAX(...).simulate(anchor="end")
continuing data with a VAR(p) model written by the R script.

Usage: fit_statsmodels.py DIR P H REPS ROUNDS
  DIR holds A.bin (r x r x p), Sig.bin (r x r) and Y.bin (r x n data), column
  major doubles. Times ROUNDS rounds of filtering the data with the model
  and simulate(H, anchor="end", repetitions=REPS) from the results (the
  statsmodels way of continuing data), one line of processor seconds per
  round.
"""
import sys
import time
import warnings

import numpy as np
from statsmodels.tsa.statespace.varmax import VARMAX


def main():
    d, p, h, reps, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
        int(sys.argv[5])
    Sig = np.fromfile(f"{d}/Sig.bin", dtype="<f8")
    r = int(round(np.sqrt(Sig.size)))
    Sig = Sig.reshape(r, r).T
    A = np.fromfile(f"{d}/A.bin", dtype="<f8").reshape(p, r, r).transpose(0, 2, 1)
    Y = np.fromfile(f"{d}/Y.bin", dtype="<f8")
    Y = Y.reshape(Y.size // r, r)
    params = []
    for i in range(r):
        for k in range(p):
            params.extend(A[k][i, :])
    L = np.linalg.cholesky(Sig)
    params.extend(L[np.tril_indices(r)])
    params = np.array(params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(rounds):
            t0 = time.process_time()
            mod = VARMAX(Y, order=(p, 0), trend="n", enforce_stationarity=False,
                         initialization="stationary")
            res = mod.filter(params)
            res.simulate(h, anchor="end", repetitions=reps)
            print(time.process_time() - t0)


if __name__ == "__main__":
    main()
