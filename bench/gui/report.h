// The trial's report: one "name value..." line a figure on stdout, times in
// milliseconds, which bench/gui/run reads. A figure taken before the
// watcher saw it carries "late".
#pragma once

#include <string>
#include <vector>

namespace driver {

class Report {
  public:
    void Time(const char* name, double ms, bool late = false);
    void Times(const char* name, const std::vector<double>& ms);
    void Count(const char* name, long count);
    void Numbers(const char* name, const std::vector<long>& numbers);
    // A median and a p99 in microseconds.
    void Microseconds(const char* name, double median, double p99);
    // Sends what is written so far: a trial that fails later still leaves it.
    void Flush();
};

}  // namespace driver
