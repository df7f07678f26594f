// The few tests the patterns rest on: rank correlation, the difference of
// two means, and the false-discovery rate over many such differences.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {

// Two-sided intervals are 95 %.
inline constexpr double kConfidence = 0.95;

// Ranks from 1, equal values sharing the mean of the ranks they span.
std::vector<double> average_ranks(std::span<const double> values);

struct Correlation {
  double rho = 0;
  double low = 0;   // the interval, from Fisher's z with the standard error
  double high = 0;  // 1.06 / sqrt(n - 3) that suits rank correlations
  std::size_t n = 0;
};

// Spearman's rho of paired values; nullopt with fewer than four pairs (no
// interval) or when either side holds one value only (no ranking).
std::optional<Correlation> spearman(std::span<const double> x, std::span<const double> y);

struct MeanDifference {
  double mean_a = 0;
  double mean_b = 0;
  std::size_t n_a = 0;
  std::size_t n_b = 0;
  double difference = 0;  // mean_a - mean_b
  double low = 0;
  double high = 0;
  double df = 0;  // Welch–Satterthwaite
  double p = 1;   // two-sided
};

// Welch's comparison of two means, unequal variances allowed; nullopt when a
// side has fewer than two values or neither side varies (no error to scale by).
std::optional<MeanDifference> welch(std::span<const double> a, std::span<const double> b);

// Which of the p-values Benjamini and Hochberg's step-up keeps at the
// false-discovery rate `q`, in the order given.
std::vector<bool> benjamini_hochberg(std::span<const double> p, double q);

}  // namespace ostrel
