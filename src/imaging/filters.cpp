/*
 * Weight functions for resampling filters, each giving a sample's weight from its distance x to
 * the output point, with the radius beyond which the weight is zero. Kernel and SupportRadius look
 * a filter value up in one table by its offset from rfTriangle, so the table order must follow the
 * filter numbering; a value HasKernel rejects gives 0 for both.
 */
#include "imaging/filters.h"

#include <cmath>
#include <numbers>

namespace quillmere {

namespace {

double Triangle(double x) {
  const double a = std::fabs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}

double Hermite(double x) {
  const double a = std::fabs(x);
  // Falls from 1 to 0 with zero slope at both ends; a = 0.5 gives 0.25 x (-2) + 1 = 0.5.
  return a < 1.0 ? a * a * (2.0 * a - 3.0) + 1.0 : 0.0;
}

double Bell(double x) {
  const double a = std::fabs(x);
  if (a < 0.5) return 0.75 - a * a;
  if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
  return 0.0;
}

double BSpline(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
  if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
  return 0.0;
}

double Sinc(double t) {
  // Guards the 0/0 at the centre, where the limit is 1.
  if (t == 0.0) return 1.0;
  const double p = std::numbers::pi * t;
  return std::sin(p) / p;
}

double Lanczos3(double x) {
  const double a = std::fabs(x);
  return a < 3.0 ? Sinc(a) * Sinc(a / 3.0) : 0.0;
}

// The cubic family with B = C = 1/3, written out.
double Mitchell(double x) {
  const double a = std::fabs(x);
  // At a = 0 this gives 16/18 = 8/9, not 1.
  if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
  if (a < 2.0) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
  return 0.0;
}

// Open on the left, closed on the right.
double Box(double x) {
  return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
}

double Linear(double x) {
  if (x >= -1.0 && x < 0.0) return x + 1.0;
  if (x >= 0.0 && x < 1.0) return 1.0 - x;
  return 0.0;
}

struct KernelEntry {
  double (*function)(double);
  double radius;
};

// Indexed by filter value 1 .. 8. The box's radius is 1.0 although it reaches 0.5 only.
constexpr KernelEntry kKernels[] = {
    {Triangle, 1.0}, {Hermite, 1.0},  {Bell, 1.5}, {BSpline, 2.0},
    {Lanczos3, 3.0}, {Mitchell, 2.0}, {Box, 1.0},  {Linear, 1.0},
};

}  // namespace

double Kernel(int32_t filter, double x) {
  return HasKernel(filter) ? kKernels[filter - rfTriangle].function(x) : 0.0;
}

double SupportRadius(int32_t filter) {
  return HasKernel(filter) ? kKernels[filter - rfTriangle].radius : 0.0;
}

}  // namespace quillmere
