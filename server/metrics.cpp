/*
 * Keeps metric families and their series in memory and writes them out as text. Describe must
 * register a family first; Add, Set and Observe then go through Find, which turns the labels into
 * a text key and creates the series on first use. The numbers are atomics changed outside mutex_,
 * which guards the maps around them. Render lets the collectors write their values, then walks the
 * families and turns per-bucket counts into running totals.
 */
#include "server/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace hilo::server {

namespace {

// Whole values below 1e15 print as plain integers, the rest with up to nine significant digits:
// 3.0 gives 3, 0.25 gives 0.25, 1e15 gives 1e+15. NaN and the infinities are spelled as the text
// format wants, not as printf would.
std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// `quote` is true for label values, which stand inside double quotes, and false for help text,
// where a quote stays as it is.
void EscapeInto(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '"' && quote) out += "\\\"";
    else out.push_back(c);
  }
}

// The same labels with one more, for a histogram's buckets.
std::string WithLabel(const std::string& labels, const std::string& extra) {
  // Cuts off the closing brace and puts it back after the new label: {a="x"} with le="5" becomes
  // {a="x",le="5"}.
  if (labels.empty()) return "{" + extra + "}";
  return labels.substr(0, labels.size() - 1) + "," + extra + "}";
}

bool Includes(const std::string& rendered, const MetricLabels& match) {
  // The pair is rendered alone and stripped of its braces, so its value is compared in the same
  // escaped form as the series key. An empty `match` fits every series.
  for (const auto& pair : match) {
    std::string one = RenderLabels({pair});
    if (rendered.find(one.substr(1, one.size() - 2)) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

// The text doubles as the series key and keeps the caller's order: labels a,b and b,a make two
// series, so callers must stick to one order.
std::string RenderLabels(const MetricLabels& labels) {
  if (labels.empty()) return "";
  std::string out = "{";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ',';
    out += labels[i].first;
    out += "=\"";
    EscapeInto(out, labels[i].second, true);
    out += '"';
  }
  return out + "}";
}

void MetricsRegistry::Describe(std::string name, Kind kind, std::string help, std::vector<double> buckets) {
  std::unique_lock lock(mutex_);
  Family& f = families_[std::move(name)];
  f.kind = kind;
  f.help = std::move(help);
  f.bounds = std::move(buckets);
}

MetricsRegistry::Series& MetricsRegistry::Find(std::string_view name, const MetricLabels& labels, Kind kind) {
  std::string key = RenderLabels(labels);
  {
    std::shared_lock lock(mutex_);
    auto f = families_.find(name);
    if (f == families_.end()) throw std::logic_error("metric not described: " + std::string(name));
    if (f->second.kind != kind) throw std::logic_error("metric of another kind: " + std::string(name));
    if (auto s = f->second.series.find(key); s != f->second.series.end()) return *s->second;
  }
  std::unique_lock lock(mutex_);
  // Another thread may have made the series between the two locks, so the slot is looked up again
  // and filled only while empty. The family needs no second check, since nothing erases one.
  Family& f = families_.find(name)->second;
  auto& slot = f.series[key];
  if (!slot) {
    slot = std::make_unique<Series>();
    if (kind == Kind::Histogram) {
      // Sized by the bounds of this moment, which Observe and Render later index by, so the bounds
      // must not change once a series exists.
      slot->buckets = std::make_unique<std::atomic<uint64_t>[]>(f.bounds.size());
      for (size_t i = 0; i < f.bounds.size(); ++i) slot->buckets[i] = 0;
    }
  }
  return *slot;  // series are never removed: the reference stays valid
}

void MetricsRegistry::Add(std::string_view name, const MetricLabels& labels, double amount) {
  Find(name, labels, Kind::Counter).value.fetch_add(amount, std::memory_order_relaxed);
}

void MetricsRegistry::Set(std::string_view name, const MetricLabels& labels, double value) {
  Find(name, labels, Kind::Gauge).value.store(value, std::memory_order_relaxed);
}

void MetricsRegistry::Observe(std::string_view name, const MetricLabels& labels, double value) {
  Series& s = Find(name, labels, Kind::Histogram);
  std::vector<double>* bounds = nullptr;
  {
    std::shared_lock lock(mutex_);
    bounds = &families_.find(name)->second.bounds;  // fixed once described
  }
  // Bounds are inclusive: with bounds 1 and 5, a value of 5 lands in the second bucket, while 7
  // lands in none and shows only in the sum and count.
  size_t i = 0;
  while (i < bounds->size() && value > (*bounds)[i]) ++i;
  if (i < bounds->size()) s.buckets[i].fetch_add(1, std::memory_order_relaxed);
  s.value.fetch_add(value, std::memory_order_relaxed);
  s.count.fetch_add(1, std::memory_order_relaxed);
}

void MetricsRegistry::AddCollector(std::function<void(MetricsRegistry&)> collect) {
  std::lock_guard lock(collectorsMutex_);
  collectors_.push_back(std::move(collect));
}

double MetricsRegistry::Value(std::string_view name, const MetricLabels& labels) const {
  std::shared_lock lock(mutex_);
  auto f = families_.find(name);
  if (f == families_.end()) return 0;
  auto s = f->second.series.find(RenderLabels(labels));
  if (s == f->second.series.end()) return 0;
  if (f->second.kind == Kind::Histogram) return static_cast<double>(s->second->count.load());
  return s->second->value.load();
}

double MetricsRegistry::Sum(std::string_view name, const MetricLabels& match) const {
  std::shared_lock lock(mutex_);
  auto f = families_.find(name);
  if (f == families_.end()) return 0;
  double sum = 0;
  for (const auto& [labels, s] : f->second.series)
    if (Includes(labels, match))
      sum += f->second.kind == Kind::Histogram ? static_cast<double>(s->count.load()) : s->value.load();
  return sum;
}

std::pair<double, double> MetricsRegistry::HistogramTotals(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto f = families_.find(name);
  if (f == families_.end()) return {0, 0};
  double sum = 0, count = 0;
  for (const auto& [labels, s] : f->second.series) {
    sum += s->value.load();
    count += static_cast<double>(s->count.load());
  }
  return {sum, count};
}

std::string MetricsRegistry::Render() {
  {
    // Collectors run before mutex_ is taken because their Set calls lock it too. A collector must
    // not call Render or AddCollector: collectorsMutex_ is held here and is not recursive.
    std::lock_guard lock(collectorsMutex_);
    for (auto& collect : collectors_) collect(*this);
  }
  std::string out;
  std::shared_lock lock(mutex_);
  for (const auto& [name, f] : families_) {
    out += "# HELP " + name + " ";
    EscapeInto(out, f.help, false);
    out += "\n# TYPE " + name + " ";
    out += f.kind == Kind::Counter ? "counter" : f.kind == Kind::Gauge ? "gauge" : "histogram";
    out += "\n";
    for (const auto& [labels, s] : f.series) {
      if (f.kind != Kind::Histogram) {
        out += name + labels + " " + Number(s->value.load(std::memory_order_relaxed)) + "\n";
        continue;
      }
      // Buckets of 2 and 3 with a count of 6 render as 2, 5 and, for +Inf, 6.
      uint64_t cumulative = 0;
      for (size_t i = 0; i < f.bounds.size(); ++i) {
        cumulative += s->buckets[i].load(std::memory_order_relaxed);
        out += name + "_bucket" + WithLabel(labels, "le=\"" + Number(f.bounds[i]) + "\"") + " " +
               std::to_string(cumulative) + "\n";
      }
      // A request observed while this renders may show in its bucket before its count.
      const uint64_t count = std::max(cumulative, s->count.load(std::memory_order_relaxed));
      out += name + "_bucket" + WithLabel(labels, "le=\"+Inf\"") + " " + std::to_string(count) + "\n";
      out += name + "_sum" + labels + " " + Number(s->value.load(std::memory_order_relaxed)) + "\n";
      out += name + "_count" + labels + " " + std::to_string(count) + "\n";
    }
  }
  return out;
}

}  // namespace hilo::server
