// The checkout's three pages. Each template is built once per process, by the first request
// that needs it (a function-local static: C++ guarantees that concurrent first callers wait
// for the one build and never see a partly built text), and only read afterwards.
#pragma once

#include <optional>
#include <string>

#include "CheckoutText.h"

namespace webcheckout {

// The order form page. Its "View Source" link carries the path of the setting sourceFilePath
// relative to the server's root, as the current worker's Parent computes it for the first call
// (empty when it lies outside the root or there is no server).
std::string PREPARECHECKOUTHTML();

// The payment widget page for one checkout: the amount right-aligned in ten characters, the
// currency and the checkout id HTML-escaped (an absent id counts as empty).
std::string CREATEPAYMENTFORMHTML(const DecimalNumber& amount, const std::string& currency,
                                  const std::optional<std::string>& checkoutId);

// The payment result page template, with its markers "<!--e-->" (in the heading) and
// "%result%" (inside the preformatted block).
const std::string& PaymentResultTemplate();
inline constexpr const char* kErrorMarker = "<!--e-->";
inline constexpr const char* kResultMarker = "%result%";

}  // namespace webcheckout
