// Runs a benchmark file's registered benchmarks and prints, for each pair, how
// many times faster the measured one was than its baseline in this same run,
// with the goal. bench/run.sh collects the "ratio " lines.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumora::bench {

struct Ratio {
  std::string label;
  std::string measured;  // benchmark function name
  std::string baseline;  // benchmark function name
  double goal;           // baseline time / measured time must reach this
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so piped output stays plain text.
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

// Returns non-zero only when a benchmark could not run; a ratio below its goal
// is printed as such and left to the reader.
inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int status = 0;
  for (const Ratio& ratio : ratios) {
    auto measured = reporter.times().find(ratio.measured);
    auto baseline = reporter.times().find(ratio.baseline);
    if (measured == reporter.times().end() || baseline == reporter.times().end() ||
        measured->second <= 0) {
      std::printf("ratio %s: not measured (goal >= %.2f)\n", ratio.label.c_str(), ratio.goal);
      status = 1;
      continue;
    }
    const double value = baseline->second / measured->second;
    std::printf("ratio %s: %.2f (goal >= %.2f) %s\n", ratio.label.c_str(), value, ratio.goal,
                value >= ratio.goal ? "met" : "not met");
  }
  std::fflush(stdout);
  return status;
}

}  // namespace lumora::bench
