#pragma once
// The server's figures, rendered in the Prometheus text format for `GET /metrics`: counters,
// gauges and histograms by name and labels. A series is found once under a shared lock and then
// moved with atomics, so the request path never waits on a scrape. Gauges read from elsewhere
// (open connections, payouts by state) are filled by collectors just before each rendering.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hilo::server {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class MetricsRegistry {
 public:
  enum class Kind { Counter, Gauge, Histogram };

  // Declares a family once; `buckets` (upper bounds, ascending) only for a histogram.
  void Describe(std::string name, Kind kind, std::string help, std::vector<double> buckets = {});

  void Add(std::string_view name, const MetricLabels& labels, double amount = 1);  // a counter
  void Set(std::string_view name, const MetricLabels& labels, double value);       // a gauge
  void Observe(std::string_view name, const MetricLabels& labels, double value);   // a histogram

  // Runs before every rendering, outside the registry's lock (it may Set gauges).
  void AddCollector(std::function<void(MetricsRegistry&)> collect);

  // The one value of a counter or gauge series (0 when absent); a histogram's count. For the
  // console's health panel and tests.
  double Value(std::string_view name, const MetricLabels& labels = {}) const;
  // The sum of a family's series whose labels include `match` (a histogram: counts).
  double Sum(std::string_view name, const MetricLabels& match = {}) const;

  // A histogram family's observations added up over its series: {sum, count}.
  std::pair<double, double> HistogramTotals(std::string_view name) const;

  std::string Render();

 private:
  struct Series {
    std::atomic<double> value{0};  // counter or gauge; a histogram's sum
    std::atomic<uint64_t> count{0};
    std::unique_ptr<std::atomic<uint64_t>[]> buckets;  // per bucket, not cumulative
  };
  struct Family {
    Kind kind = Kind::Counter;
    std::string help;
    std::vector<double> bounds;
    std::map<std::string, std::unique_ptr<Series>> series;  // by rendered label text
  };
  Series& Find(std::string_view name, const MetricLabels& labels, Kind kind);

  mutable std::shared_mutex mutex_;
  std::map<std::string, Family, std::less<>> families_;
  std::mutex collectorsMutex_;
  std::vector<std::function<void(MetricsRegistry&)>> collectors_;
};

// The label text of a series: {a="x",b="y"}, escaped as the text format wants; "" for no labels.
std::string RenderLabels(const MetricLabels& labels);

}  // namespace hilo::server
