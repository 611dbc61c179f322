#pragma once

namespace platform::accountcore {

// A point in time as the platform's date value holds it: seconds since
// 1970-01-01 00:00:00 UTC in double precision. Like that value it can also hold what no
// clock reading gives (infinity, NaN, far beyond any integer count of milliseconds);
// whoever converts it decides what to do with those.
class Date {
 public:
  constexpr explicit Date(double timeIntervalSince1970)
      : timeIntervalSince1970_(timeIntervalSince1970) {}

  constexpr double timeIntervalSince1970() const { return timeIntervalSince1970_; }

 private:
  double timeIntervalSince1970_;
};

}  // namespace platform::accountcore
