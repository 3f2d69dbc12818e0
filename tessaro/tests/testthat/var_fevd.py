"""Forecast-error variance decomposition of statsmodels' VAR, the peer of
test-fevd.R.

Usage: var_fevd.py FILE P H ORDER
  FILE holds the data, an r x n column-major matrix of doubles (one column
  per time). Fits VAR(P) with a constant, reorders the series by ORDER
  (0-based, comma-separated) and prints five lines: the fitted coefficients
  of the reordered model (P x r x r, C order), its sigma_u (r x r), the
  shares VARResults.fevd(H).decomp (r x H x r: equation, horizon, shock), and
  the orthogonalised responses irf(H - 1).orth_irfs and their cumulative sums
  orth_cum_effects (H x r x r: horizon, response, shock).
"""
import sys
import warnings

import numpy as np
from statsmodels.tsa.api import VAR


def line(a):
    print(" ".join(repr(float(v)) for v in np.asarray(a).ravel()))


def main():
    path, p, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    order = [int(v) for v in sys.argv[4].split(",")]
    r = len(order)
    x = np.fromfile(path, dtype="<f8")
    Y = x.reshape(x.size // r, r)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = VAR(Y).fit(p, trend="c").reorder(order)
        fv = res.fevd(h)
        ir = res.irf(h - 1)
    line(res.coefs)
    line(res.sigma_u)
    line(fv.decomp)
    line(ir.orth_irfs)
    line(ir.orth_cum_effects)


if __name__ == "__main__":
    main()
