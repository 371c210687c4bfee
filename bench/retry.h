// A benchmark's bound after a miss: the figure is measured afresh, up to three times in
// all.  A busy machine can slow one measurement; a fault in the door misses every one.
#pragma once

constexpr int BenchAttempts = 3;

// measure() until within(figure) holds or the attempts are spent; attempt is set to the
// number of measurements made.
template <class Measure, class Within>
auto MeasureAfreshOnMiss(Measure measure, Within within, int& attempt) {
  attempt = 1;
  auto figure = measure();
  while (!within(figure) && attempt < BenchAttempts) {
    ++attempt;
    figure = measure();
  }
  return figure;
}
