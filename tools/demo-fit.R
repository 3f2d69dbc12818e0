# Part of `make demo`: a model fitted to a series shipped with R, its exact
# forecasts and simulated continuations of the data.
section("A fitted model: the airline model of log(AirPassengers)")
air_fit <- arima(log(AirPassengers), order = c(0, 1, 1), seasonal = c(0, 1, 1))
air <- as_varma(air_fit)
print(summary(air)$radii)  # unit roots from the differencing
f <- predict(air, log(AirPassengers), n.ahead = 6)
print(f)
cat(sprintf("largest difference from arima's own forecasts: %.1e (relative)\n",
            max(abs(f$mean - predict(air_fit, 6)$pred) / predict(air_fit, 6)$pred)))
paths <- simulate(air, nsim = 2000, n = 6, x0 = log(AirPassengers), future = TRUE, seed = 1)
cat("simulated continuations: mean and sd of the 6th new value",
    sprintf("%.4f / %.4f", mean(paths[6, 1, ]), sd(paths[6, 1, ])),
    "against the forecast", sprintf("%.4f / %.4f", f$mean[6], f$se[6]), "\n")
cat(sprintf("exact log-likelihood of the differenced data under its ARMA part: %.3f\n",
            loglik(varma(B = as.list(air$B[1, 1, ]), Sig = air$Sig),
                   diff(diff(log(AirPassengers)), lag = 12))))
