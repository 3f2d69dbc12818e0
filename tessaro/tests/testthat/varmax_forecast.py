"""Forecasts of statsmodels' VARMAX with stationary initialization, the peer of
test-predict.R.

Usage: varmax_forecast.py DIR P Q H
  DIR holds A.bin (r x r x p), B.bin (r x r x q), Sig.bin (r x r) and Y.bin
  (r x n data), column-major doubles. Prints the H x r forecasts row by row,
  then the r x r error covariance of each horizon, row by row.
"""
import sys
import warnings

import numpy as np
from statsmodels.tsa.statespace.varmax import VARMAX


def main():
    d, p, q, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    Sig = np.fromfile(f"{d}/Sig.bin", dtype="<f8")
    r = int(round(np.sqrt(Sig.size)))
    Sig = Sig.reshape(r, r).T
    A = np.fromfile(f"{d}/A.bin", dtype="<f8").reshape(p, r, r).transpose(0, 2, 1) if p else []
    B = np.fromfile(f"{d}/B.bin", dtype="<f8").reshape(q, r, r).transpose(0, 2, 1) if q else []
    Y = np.fromfile(f"{d}/Y.bin", dtype="<f8")
    Y = Y.reshape(Y.size // r, r)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mod = VARMAX(Y, order=(p, q), trend="n", enforce_stationarity=False,
                     enforce_invertibility=False, initialization="stationary")
        # parameters: AR (equation by equation, lag by lag, one row each),
        # MA in the same way, then the lower Cholesky factor of Sig row by row
        params = []
        for C, k_order in ((A, p), (B, q)):
            for i in range(r):
                for k in range(k_order):
                    params.extend(C[k][i, :])
        L = np.linalg.cholesky(Sig)
        params.extend(L[np.tril_indices(r)])
        res = mod.filter(np.array(params))
        pr = res.get_forecast(h).prediction_results
    for row in pr.forecasts.T:
        print(" ".join(repr(float(v)) for v in row))
    cov = pr.forecasts_error_cov
    for k in range(h):
        print(" ".join(repr(float(v)) for v in cov[:, :, k].ravel()))


if __name__ == "__main__":
    main()
