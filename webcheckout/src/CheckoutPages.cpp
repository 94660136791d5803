// The checkout's three pages, each joined from fixed pieces into one line of HTML.
#include "CheckoutPages.h"

#include <lwWebServer.h>
#include <lwWorkerThread.h>

#include <initializer_list>
#include <string_view>

#include "CheckoutModule.h"

namespace webcheckout {
namespace {

// Produces the HTML of the order form, the payment widget page and the result page. The Build
// functions join fixed pieces and fill in what stays constant for the process: the source path,
// the gateway address and the form's action. The public functions keep each built text in a
// function-local static; the widget page gets its amount, currency and checkout id on a copy per
// call, while the result template goes out with its markers still open. The settings must be in
// place before the first call, since a built page is not built again.
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (auto piece : pieces) joined += piece;
  return joined;
}

std::string RelativeSourcePath() {
  const lwWorkerThread* worker = lwCurrentWorker();
  // Without a worker or its Parent there is nothing to compute the path with; the link then ends
  // at its question mark.
  if (worker == nullptr || worker->Parent == nullptr) return {};
  return worker->Parent->GetRelativePath(Settings().sourceFilePath).value_or("");
}

// The form names no action, so the browser posts AMT and CUR to the address the page came from,
// where CHECKOUT reads them.
std::string BuildOrderForm() {
  // The amount field needs the raw string delimiter "~": its text holds select() followed directly
  // by a double quote, which would end a plain raw string early.
  const std::string joined = Join({
      "<!doctype html>",
      "<html>",
      "<head>",
      "<title>checkout_1</title>",
      R"(<meta name=viewport content="width=device-width, initial-scale=1, user-scalable=no">)",
      "<link rel=stylesheet type=text/css href=/style.css>",
      "<style type=text/css>",
      ".prechk {color:#555; background-color:#f6f6f6; border:dashed 1px #999; margin:25px 10px; "
      "padding:25px; width:260px; border-radius:15px; box-shadow:3px 3px 2px #ccc;}",
      ".prechk label { width:26%; float:left; text-align:right; padding-right:13px; }",
      ".prechk input, .prechk select { color:#222; width:70px; border-radius:4px; box-shadow:1px "
      "0 #ccc;}",
      ".prechk input[type=submit] { color:#744; width:70px; font-size:large; float:right; "
      "border-radius:8px; box-shadow:3px 3px 2px #ccc;}",
      "h1 {color:#900; margin:0}",
      "h3 {color:#666;}",
      "</style>",
      "</head>",
      R"(<body style="padding-left:8px; max-width:800px;"}>)",
      "<h1>WebShop checkout</h1>",
      R"(<div class="prechk">)",
      R"(<form method="post" name="checkout" id="checkout" onsubmit="prg/checkout">)",
      R"~(<label>Amount</label><input type="text" size=10 name="AMT" onclick="select()" required><br>)~",
      "<label>Currency</label>",
      R"(<select name="CUR">)",
      R"(<option value="CAD">CAD</option>)",
      R"(<option value="CHF">CHF</option>)",
      R"(<option value="EUR" selected>EUR</option>)",
      R"(<option value="GBP">GBP</option>)",
      R"(<option value="USD">USD</option>)",
      "</select>",
      R"(<input type="submit" value="Next">)",
      "</form>",
      "</div>",
      "<hr><a href=/viewsource?%prg%><hilite>View Source</hilite></a>",
      "</body>",
      "</html>",
  });
  return ReplaceAll(joined, "%prg%", RelativeSourcePath());
}

// Leaves %id%, %am% and %cu% open, because they differ per checkout; the gateway address and the
// form's action come from the settings and are fixed here.
std::string BuildPaymentForm() {
  // The piece with the form's action is a temporary string seen through a string_view. It lives
  // until this whole statement ends, and Join has copied it by then.
  const std::string joined = Join({
      "<!doctype html>",
      "<html>",
      "<head>",
      "<title>checkout_2</title>",
      "<link rel=stylesheet type=text/css href=/style.css>",
      R"(<meta name=viewport content="width=device-width, initial-scale=1, user-scalable=no">)",
      R"(<script src="%baseurl%v1/paymentWidgets.js?checkoutId=%id%"></script>)",
      "<style type=text/css>",
      "table {margin:20px auto; background:#f9f9f9; border-radius:10px; box-shadow:3px 4px 2px "
      "#ccc;}",
      "th { color:#383; padding:5px 8px; text-align:left; font-weight:bold; background:#e6e6e6; "
      "vertical-align:bottom;}",
      "td { color:#444; padding:2px 8px; text-align:left; font-weight:normal; "
      "background:#f0f0f0;}",
      "h1 {color:#900; margin:0}",
      "</style>",
      "</head>",
      "<body>",
      "<center>",
      "<h1>Checkout Amount: %am% %cu%</h1>",
      "<form action=\"" + Settings().resultPageUrl +
          R"(" class="paymentWidgets">VISA MASTER AMEX</form>)",
      "<hr>",
      "<table>",
      "<tr><th colspan=4>Credit Card Test Accounts</th></tr>",
      "<tr><th>Card</th><th>Number</th><th>CVV</th><th>Exp Date</th></tr>",
      "<tr><td>VISA</td><td>4200000000000000</td><td rowspan=2>any 3 digits</td><td "
      "rowspan=3>any date after today</td></tr>",
      "<tr><td>MASTER</td><td>5454545454545454</td></tr>",
      "<tr><td>AMEX</td><td>377777777777770</td><td>any 4 digits</td></tr>",
      "</table>",
      "</center>",
      "</body>",
      "</html>",
  });
  return ReplaceAll(joined, "%baseurl%", Settings().gatewayBaseUrl);
}

std::string BuildPaymentResult() {
  // The two markers must stay spelled as in kErrorMarker and kResultMarker, which the callers
  // search for. The error marker is an HTML comment, so it stays invisible when a page is sent
  // without replacing it. The preformatted block keeps the line feeds put into the shown answer.
  return Join({
      "<!doctype html>",
      "<html>",
      "<head>",
      "<link rel=stylesheet type=text/css href=/style.css>",
      R"(<meta name=viewport content="width=device-width, initial-scale=1, user-scalable=no">)",
      "</head>",
      R"(<body style="padding-left:8px;"}>)",
      R"(<h1 style="color:#900; margin:0">Payment result: <!--e--></h1><br>)",
      "<pre class=green>%result%</pre>",
      "</body>",
      "</html>",
  });
}

}  // namespace

std::string PREPARECHECKOUTHTML() {
  static const std::string page = BuildOrderForm();
  return page;
}

std::string CREATEPAYMENTFORMHTML(const DecimalNumber& amount, const std::string& currency,
                                  const std::optional<std::string>& checkoutId) {
  static const std::string page = BuildPaymentForm();
  std::string filled = ReplaceFirst(page, "%am%", PaddedAmountText(amount));
  // The %id% of the script address stands ahead of the heading, so a currency that itself reads
  // "%id%" is not taken for the marker by the next replacement. The id goes in last and is not
  // searched again.
  filled = ReplaceFirst(filled, "%cu%", HtmlEscape(currency));
  return ReplaceFirst(filled, "%id%", HtmlEscape(checkoutId.value_or("")));
}

const std::string& PaymentResultTemplate() {
  static const std::string page = BuildPaymentResult();
  return page;
}

}  // namespace webcheckout
