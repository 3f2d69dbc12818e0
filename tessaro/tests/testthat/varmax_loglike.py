"""Log-likelihood of statsmodels' VARMAX with stationary initialization, the
peer of test-likelihood.R.

Usage: varmax_loglike.py DIR P Q
  DIR holds A.bin (r x r x p), B.bin (r x r x q), Sig.bin (r x r) and Y.bin
  (r x n data), column-major doubles. Prints loglike(params).
"""
import sys
import warnings

import numpy as np
from statsmodels.tsa.statespace.varmax import VARMAX


def main():
    d, p, q = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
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
        # AR (equation by equation, lag by lag, one row each), MA the same
        # way, then the lower Cholesky factor of Sig row by row
        params = []
        for C, k_order in ((A, p), (B, q)):
            for i in range(r):
                for k in range(k_order):
                    params.extend(C[k][i, :])
        L = np.linalg.cholesky(Sig)
        params.extend(L[np.tril_indices(r)])
        print(repr(float(mod.loglike(np.array(params)))))


if __name__ == "__main__":
    main()
