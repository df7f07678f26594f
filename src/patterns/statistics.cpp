#include "patterns/statistics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <numeric>
#include <utility>

namespace ostrel {
namespace {

// The standard error of Fisher's z for Spearman's rho (Fieller, Hartley and
// Pearson, 1957), a little wider than Pearson's 1 / sqrt(n - 3).
constexpr double kSpearmanErrorScale = 1.06;
constexpr std::size_t kFewestPairs = 4;

double mean_of(std::span<const double> values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// The sample variance, n - 1 in the divisor.
double variance_of(std::span<const double> values, double mean) {
  double sum = 0;
  for (const double v : values) sum += (v - mean) * (v - mean);
  return sum / static_cast<double>(values.size() - 1);
}

double pearson(std::span<const double> x, std::span<const double> y) {
  const double mx = mean_of(x);
  const double my = mean_of(y);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  if (sxx == 0 || syy == 0) return std::nan("");
  return sxy / std::sqrt(sxx * syy);
}

double two_sided_quantile() {
  return 1 - (1 - kConfidence) / 2;
}

// An unsigned number that sorts as the value does; equal values, 0 and -0
// among them, get equal keys.
std::uint64_t sort_key(double value) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const auto bits = std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
  return bits & kSign ? ~bits : bits | kSign;
}

// The places of the keys in their ascending order, equal keys in place order.
// A radix sort a byte at a time of the keys' upper halves, passing over bytes
// that every key shares: the upper half of a value's key tells it from any
// value more than a millionth away, and the few it does not tell apart are
// put in order after. Ranking the days of ten years, it takes a fraction of
// what comparing does.
std::vector<std::uint32_t> stable_order(std::span<const std::uint64_t> keys) {
  const auto byte_of = [](std::uint64_t key, int b) { return (key >> (8 * b)) & 0xff; };
  constexpr int kFirstByte = 4;
  std::uint64_t varying = 0;
  for (const std::uint64_t key : keys) varying |= key ^ keys.front();
  std::vector<std::uint32_t> order(keys.size()), sorted(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  for (int b = kFirstByte; b < static_cast<int>(sizeof varying); ++b) {
    if (byte_of(varying, b) == 0) continue;
    std::array<std::uint32_t, 256> count{};
    for (const std::uint64_t key : keys) ++count[byte_of(key, b)];
    std::uint32_t start = 0;
    for (std::uint32_t& c : count) start += std::exchange(c, start);
    for (const std::uint32_t i : order) sorted[count[byte_of(keys[i], b)]++] = i;
    order.swap(sorted);
  }
  if ((varying & 0xffffffff) == 0) return order;
  const auto upper = [&](std::uint32_t i) { return keys[i] >> 32; };
  for (auto first = order.begin(); first != order.end();) {
    const auto last = std::find_if(first, order.end(), [&](std::uint32_t i) {
      return upper(i) != upper(*first);
    });
    const bool tied = std::all_of(first, last, [&](std::uint32_t i) { return keys[i] == keys[*first]; });
    if (!tied)
      std::stable_sort(first, last, [&](std::uint32_t i, std::uint32_t j) { return keys[i] < keys[j]; });
    first = last;
  }
  return order;
}

}  // namespace

std::vector<double> average_ranks(std::span<const double> values) {
  std::vector<std::uint64_t> keys(values.size());
  std::ranges::transform(values, keys.begin(), sort_key);
  const std::vector<std::uint32_t> order = stable_order(keys);
  std::vector<double> ranks(values.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first;
    while (last + 1 < order.size() && keys[order[last + 1]] == keys[order[first]]) ++last;
    // Ranks first+1 .. last+1 share their mean.
    const double shared = (static_cast<double>(first + last) + 2) / 2;
    for (std::size_t k = first; k <= last; ++k) ranks[order[k]] = shared;
    first = last + 1;
  }
  return ranks;
}

std::optional<Correlation> spearman(std::span<const double> x, std::span<const double> y) {
  if (x.size() != y.size() || x.size() < kFewestPairs) return std::nullopt;
  const double rho = pearson(average_ranks(x), average_ranks(y));
  if (std::isnan(rho)) return std::nullopt;
  const double n = static_cast<double>(x.size());
  const double z = std::atanh(rho);
  const double reach = boost::math::quantile(boost::math::normal(), two_sided_quantile()) *
                       kSpearmanErrorScale / std::sqrt(n - 3);
  return Correlation{rho, std::tanh(z - reach), std::tanh(z + reach), x.size()};
}

std::optional<MeanDifference> welch(std::span<const double> a, std::span<const double> b) {
  if (a.size() < 2 || b.size() < 2) return std::nullopt;
  const double na = static_cast<double>(a.size());
  const double nb = static_cast<double>(b.size());
  const double ma = mean_of(a);
  const double mb = mean_of(b);
  const double va = variance_of(a, ma) / na;
  const double vb = variance_of(b, mb) / nb;
  const double se2 = va + vb;
  if (!(se2 > 0)) return std::nullopt;
  const double df = se2 * se2 / (va * va / (na - 1) + vb * vb / (nb - 1));
  const boost::math::students_t t(df);
  const double se = std::sqrt(se2);
  const double reach = boost::math::quantile(t, two_sided_quantile()) * se;
  const double difference = ma - mb;
  const double p = 2 * boost::math::cdf(boost::math::complement(t, std::abs(difference) / se));
  return MeanDifference{ma, mb, a.size(), b.size(), difference, difference - reach,
                        difference + reach, df, std::min(p, 1.0)};
}

std::vector<bool> benjamini_hochberg(std::span<const double> p, double q) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return p[i]; });
  // The largest rank k whose p-value is within k / m of q keeps all below it.
  const double m = static_cast<double>(p.size());
  std::size_t kept = 0;
  for (std::size_t k = 1; k <= order.size(); ++k)
    if (p[order[k - 1]] <= q * static_cast<double>(k) / m) kept = k;
  std::vector<bool> survives(p.size(), false);
  for (std::size_t k = 0; k < kept; ++k) survives[order[k]] = true;
  return survives;
}

}  // namespace ostrel
