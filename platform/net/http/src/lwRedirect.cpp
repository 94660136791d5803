/*
 * Decides whether a response sends the client on to another address, and resolves and checks that
 * address before handing it back.
 */
#include "lwRedirect.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace lw::detail {

namespace urls = boost::urls;

bool lwIsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

lwFailure lwNextHop(int status, const std::optional<std::string>& location, const lwURI& current,
                    bool wasPost, bool allowHttpsToHttp, std::optional<lwRedirectHop>& hop) {
  hop.reset();
  if (!lwIsRedirectStatus(status) || !location) return {};
  const auto refused = [](const std::string& why) {
    return lwFail(lwNetError::RedirectRefused, why);
  };
  // parse_uri returns views, so this string must stay alive until resolve() has run.
  const std::string currentText = current.ToString();  // the views below point into it
  const auto base = urls::parse_uri(currentText);
  const auto reference = urls::parse_uri_reference(*location);
  if (!base || !reference) return refused("the Location field is not a valid address");
  urls::url resolved;
  // From a current path /b/c, "../d" resolves to /d, and "//h/x" keeps the current scheme but
  // changes the host.
  if (const auto result = urls::resolve(*base, *reference, resolved); !result)
    return refused("the Location field cannot be resolved against the address");
  // A fragment is for the client alone and is not part of a request.
  resolved.remove_fragment();
  lwURI next(resolved.buffer());
  if (!next.IsValid()) return refused("the Location field is not a valid address");
  // Tested after resolving, since a relative Location has no scheme of its own. The message quotes
  // at most 16 characters of the scheme.
  if (next.Scheme() != "http" && next.Scheme() != "https")
    return refused("the Location field leads to \"" + next.Scheme().substr(0, 16) +
                   "\" (only http and https)");
  if (current.Scheme() == "https" && next.Scheme() == "http" && !allowHttpsToHttp)
    return refused("from https to http (" + next.Redacted() + "), which is not allowed");
  // A 302 after a POST sets asGet; a 302 after a GET, or a 307 after a POST, leaves it false.
  hop = lwRedirectHop{next, status == 303 || (wasPost && (status == 301 || status == 302))};
  return {};
}

}  // namespace lw::detail
