#include "lwValueText.h"

#include <cstdio>

namespace lwValueTextDetail {

std::string Whole(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%10lld", value);
  return text;
}

std::string Whole(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%10llu", value);
  return text;
}

std::string Fraction(long double value) {
  // Large enough for the widest long double in fixed notation.
  char text[5000];
  std::snprintf(text, sizeof text, "%10.2Lf", value);
  return text;
}

}  // namespace lwValueTextDetail
