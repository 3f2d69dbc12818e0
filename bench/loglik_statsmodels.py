"""Peer side of bench/likelihood.R: statsmodels' VARMAX(...).loglike(params)
with stationary initialization on a VARMA(p, q) model written by the R script.

Usage: loglik_statsmodels.py DIR P Q ROUNDS REPS
  DIR holds A.bin, B.bin, Sig.bin and Y.bin (column-major doubles). Prints
  the log-likelihood, then one line per round: processor seconds per call
  (REPS calls per round).
"""
import sys
import time
import warnings

import numpy as np
from statsmodels.tsa.statespace.varmax import VARMAX


def main():
    d, p, q, rounds, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
        int(sys.argv[5])
    Sig = np.fromfile(f"{d}/Sig.bin", dtype="<f8")
    r = int(round(np.sqrt(Sig.size)))
    Sig = Sig.reshape(r, r).T
    A = np.fromfile(f"{d}/A.bin", dtype="<f8").reshape(p, r, r).transpose(0, 2, 1)
    B = np.fromfile(f"{d}/B.bin", dtype="<f8").reshape(q, r, r).transpose(0, 2, 1)
    Y = np.fromfile(f"{d}/Y.bin", dtype="<f8")
    Y = Y.reshape(Y.size // r, r)
    params = []
    for C, k_order in ((A, p), (B, q)):
        for i in range(r):
            for k in range(k_order):
                params.extend(C[k][i, :])
    params.extend(np.linalg.cholesky(Sig)[np.tril_indices(r)])
    params = np.array(params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mod = VARMAX(Y, order=(p, q), trend="n", enforce_stationarity=False,
                     enforce_invertibility=False, initialization="stationary")
        print(repr(float(mod.loglike(params))))
        for _ in range(rounds):
            t0 = time.process_time()
            for _ in range(reps):
                mod.loglike(params)
            print((time.process_time() - t0) / reps)


if __name__ == "__main__":
    main()
