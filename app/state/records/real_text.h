// The one text layout for real numbers, used by every record text form.
#pragma once

#include <string>

namespace qirvo::records {

// Shortest decimal form that reads back as the same double, always with a
// fractional digit ("1.0", "0.1", "-2.5"). Magnitudes from 1e-6 up to (not
// including) 1e21 print positionally; others as mantissa "e" signed exponent,
// the mantissa also with a fractional digit ("1.0e+21", "1.5e-7").
// Not-a-number prints "NaN", infinities "Infinity" and "-Infinity".
void appendReal(std::string& out, double value);
std::string realText(double value);

}  // namespace qirvo::records
