// Vector Yule-Walker system of a VARMA model: the builders of its matrix and
// right-hand side, shared by the forward solver and the innovation-covariance
// inversion, and small matrix helpers.
#ifndef TESSARO_VYW_H
#define TESSARO_VYW_H

#include "tessaro.h"

// Order of the Yule-Walker system, N = p r^2 - r(r-1)/2 for p >= 1 and
// r(r+1)/2 for p = 0, when every count the solver forms (N*N, r^4,
// r^4*(p-1), (p+1)*r^2) fits a signed 32-bit int; -1 otherwise or for
// p < 0, r <= 0.
int VYWSystemOrder(int p, int r);

// M (N x N, leading dimension N) := the Yule-Walker system matrix for
// A_1..A_p (variables: lower triangle of Gamma_0 with halved diagonal, then
// Gamma_1..Gamma_{p-1}). Nothing is written for p = 0. False when a work array
// cannot be allocated (or the sizes do not fit).
bool VYWMatrixBuild(const double *A, double *M, int p, int r);

// b := the right-hand side of the system for G_0..G_{q1-1}; b holds at least
// max(N, r^2) doubles.
void VYWRhsBuild(const double *A, const double *G, int q1, int p, int r, double *b);

// R := R - P (x) Q for r x r P, Q and r^2 x r^2 R (leading dimension r^2).
void KronSubtract(int r, const double *P, const double *Q, double *R);

// Y := Y + X for rows x cols matrices with leading dimensions ldx, ldy.
void addMatrix(int rows, int cols, const double *X, int ldx, double *Y, int ldy);

#endif
