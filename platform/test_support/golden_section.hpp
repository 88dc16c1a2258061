#pragma once

// Golden-section search for the tests' measurements.

namespace platform::testing {

// Where in [low, high] the function f, with a single maximum there, is
// largest: the bracket shrinks by the golden ratio until narrower than
// `tolerance`, and its middle is returned.
template <typename F>
double golden_section_maximum(F&& f, double low, double high, double tolerance) {
    const double golden = 0.6180339887498949;  // (sqrt(5) - 1) / 2
    double a = low;
    double b = high;
    double c = b - golden * (b - a);
    double d = a + golden * (b - a);
    double fc = f(c);
    double fd = f(d);
    while (b - a > tolerance) {
        if (fc > fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - golden * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + golden * (b - a);
            fd = f(d);
        }
    }
    return (a + b) / 2.0;
}

}  // namespace platform::testing
