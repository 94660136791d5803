/*
 * Keeps HTTP cookies in memory, picks those that go with a request, and reads and writes them as a
 * tab-separated text file. A Set-Cookie line is parsed without the lock and then stored under it;
 * cookies loaded from a file pass through the same Store, so replacement, expiry and the size
 * bounds work alike for both. The mutex guards the cookie list and the use counter, and the Impl
 * helpers that touch them expect the caller to hold it. Expired cookies go when the jar is next
 * read or a new cookie is added, not by a timer.
 */
#include "lwCookieJar.h"

#include <libpsl.h>

#include <boost/beast/core/string.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "lwCookieDate.h"
#include "lwFileSink.h"
#include "lwURI.h"

namespace {

using boost::beast::iequals;
using Cookie = lwCookieJar::Cookie;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A colon marks an IPv6 address; otherwise only digits and dots may occur.
bool IsIpAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// RFC 6265 5.1.3.
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The labels of an IP address form no hierarchy, so an address matches only itself.
  if (IsIpAddress(host)) return false;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 5.1.4: the directory of the request path.
std::string DefaultPath(std::string_view path) {
  // "/a/b" gives "/a", while "/a" and a path without a leading slash give "/".
  if (path.empty() || path.front() != '/') return "/";
  const auto last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // "/doc" covers "/doc/x" but not "/docs". The index is in range because the request path is
  // longer once the equal case is gone. back() needs a cookie path that is not empty, which Parse
  // and Load both ensure.
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string PathOf(const lwURI& address) {
  std::string target = address.Target();
  const auto query = target.find('?');
  if (query != std::string::npos) target.resize(query);
  return target.empty() ? "/" : target;
}

}  // namespace

// The suffix list is fixed once the constructor ends, so Parse can consult it without the lock;
// cookies and clock may be touched only with the mutex held.
struct lwCookieJar::Impl {
  struct Stored {
    Cookie cookie;
    uint64_t created = 0;   // order of creation, for the Cookie field's order
    uint64_t lastUsed = 0;  // for eviction
  };

  Impl() {
    // The system's list (Debian's publicsuffix package), the one curl reads too.
    psl = psl_latest(nullptr);
    if (!psl) {
      // This list belongs to libpsl and must not be freed, which is what the builtin flag tells
      // the destructor. It can be null too, a case IsPublicSuffix handles.
      psl = const_cast<psl_ctx_t*>(psl_builtin());
      builtin = true;
    }
  }
  ~Impl() {
    if (psl && !builtin) psl_free(psl);
  }

  mutable std::mutex mutex;
  std::vector<Stored> cookies;
  // Counts stores and header requests rather than time, so the order of use does not depend on the
  // system clock.
  uint64_t clock = 0;
  psl_ctx_t* psl = nullptr;
  bool builtin = false;

  bool IsPublicSuffix(const std::string& domain) const {
    // Without a list, every domain counts as one: only host-only cookies are kept.
    if (!psl) return true;
    // The first query looks for listed suffixes only. The second also applies the default rule, by
    // which a single unlisted label counts as public.
    return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0 ||
           psl_is_public_suffix(psl, domain.c_str()) != 0;
  }

  void DropExpired(int64_t now) {
    // An expiry of 0 marks a session cookie, which never ages out. An expiry equal to now has
    // already passed.
    std::erase_if(cookies, [now](const Stored& s) { return s.cookie.expires != 0 && s.cookie.expires <= now; });
  }

  // Stores or replaces one cookie (lock held), then keeps the bounds.
  void Store(Cookie cookie, int64_t now) {
    ++clock;
    auto same = std::find_if(cookies.begin(), cookies.end(), [&](const Stored& s) {
      return s.cookie.name == cookie.name && s.cookie.domain == cookie.domain && s.cookie.path == cookie.path;
    });
    const bool expired = cookie.expires != 0 && cookie.expires <= now;
    if (same != cookies.end()) {
      if (expired) {
        // This is how a server deletes a cookie: it sends the same name, domain and path with an
        // expiry in the past.
        cookies.erase(same);
        return;
      }
      // Only the cookie and its last use change. The creation number stays, so a replaced cookie
      // keeps its place in the Cookie field.
      same->cookie = std::move(cookie);
      same->lastUsed = clock;
      return;
    }
    if (expired) return;
    // Copied before the cookie is moved into the list, because the eviction test below still needs
    // it.
    const std::string domain = cookie.domain;
    cookies.push_back({std::move(cookie), clock, clock});
    DropExpired(now);
    // The domain's own bound comes first, so a domain with too many cookies loses its own before
    // others are pushed out by the total. The new cookie has the highest lastUsed and is the last
    // candidate.
    Evict([&](const Stored& s) { return s.cookie.domain == domain; }, kPerDomain);
    Evict([](const Stored&) { return true; }, kCookies);
  }

  template <class Which>
  void Evict(Which which, size_t most) {
    // Each round removes the least recently used match. The count is above the bound, so at least
    // one match exists and oldest is a real element when it is erased.
    while (static_cast<size_t>(std::count_if(cookies.begin(), cookies.end(), which)) > most) {
      auto oldest = cookies.end();
      for (auto it = cookies.begin(); it != cookies.end(); ++it)
        if (which(*it) && (oldest == cookies.end() || it->lastUsed < oldest->lastUsed)) oldest = it;
      cookies.erase(oldest);
    }
  }

  std::optional<Cookie> Parse(const lwURI& from, std::string_view line, int64_t now) const;
};

std::optional<Cookie> lwCookieJar::Impl::Parse(const lwURI& from, std::string_view line,
                                               int64_t now) const {
  // The name and value are later written into a request header, where a line break would end the
  // field early.
  if (HasControl(line)) return std::nullopt;
  const auto semicolon = line.find(';');
  const std::string_view pair = line.substr(0, semicolon);
  // Only the first '=' splits the pair: "a=b=c" is the name "a" with the value "b=c".
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  Cookie cookie;
  cookie.name = std::string(Trim(pair.substr(0, equals)));
  cookie.value = std::string(Trim(pair.substr(equals + 1)));
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kCookieBytes) return std::nullopt;

  const std::string host = Lower(from.Host());
  std::string domain;
  std::optional<int64_t> maxAge, expires;
  std::string path;
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : line.substr(semicolon + 1);
  // Attributes are read in order and unknown ones are skipped. When Domain, Path or a valid
  // Max-Age is repeated, the last one counts.
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string_view attribute = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const auto eq = attribute.find('=');
    const std::string_view name = Trim(attribute.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(eq + 1));
    if (value.size() > kCookieBytes) return std::nullopt;
    if (iequals(name, "Domain") && !value.empty()) {
      domain = Lower(value.front() == '.' ? value.substr(1) : value);
    } else if (iequals(name, "Path")) {
      // A path without a leading slash clears an earlier one, so the default path is used below.
      path = !value.empty() && value.front() == '/' ? std::string(value) : std::string();
    } else if (iequals(name, "Max-Age")) {
      const bool negative = !value.empty() && value.front() == '-';
      const std::string_view digits = negative ? value.substr(1) : value;
      // A Max-Age that is not a plain number is ignored and leaves an earlier one in force; the
      // cookie itself is kept.
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      // Very large ages are cut to what time_t holds comfortably (400 years).
      int64_t seconds = digits.size() > 11 ? int64_t{12623040000} : std::stoll(std::string(digits));
      seconds = std::min<int64_t>(seconds, 12623040000);
      // Zero or negative means expire at once. It is stored as 1, a moment long past, since 0
      // would turn the cookie into a session cookie.
      maxAge = negative || seconds == 0 ? int64_t{1} : now + seconds;
    } else if (iequals(name, "Expires")) {
      // The floor of 1 serves the same end: a date at or before the start of 1970 must not read as
      // "no expiry".
      if (auto when = lw::detail::lwParseCookieDate(value)) expires = std::max<int64_t>(*when, 1);
    } else if (iequals(name, "Secure")) {
      cookie.secure = true;
    } else if (iequals(name, "HttpOnly")) {
      cookie.httpOnly = true;
    } else if (iequals(name, "SameSite")) {
      if (iequals(value, "Strict") || iequals(value, "Lax") || iequals(value, "None")) cookie.sameSite = std::string(value);
    }
  }
  // Max-Age wins over Expires, whichever came first in the line.
  if (maxAge) cookie.expires = *maxAge;
  else if (expires) cookie.expires = *expires;

  if (!domain.empty() && domain != host) {
    if (IsPublicSuffix(domain) || !DomainMatches(host, domain)) return std::nullopt;
    cookie.hostOnly = false;
    cookie.domain = domain;
  } else {
    cookie.domain = host;
  }
  cookie.path = path.empty() ? DefaultPath(PathOf(from)) : path;
  // A Secure cookie comes only from a secure origin.
  if (cookie.secure && from.Scheme() != "https") return std::nullopt;
  return cookie;
}

lwCookieJar::lwCookieJar() : impl_(std::make_unique<Impl>()) {}
lwCookieJar::~lwCookieJar() = default;

// True means the line was accepted, which includes one whose past expiry removed a stored cookie
// or stored nothing.
bool lwCookieJar::SetCookie(const lwURI& from, std::string_view setCookie) {
  if (!from.IsValid()) return false;
  const int64_t now = Now();
  auto cookie = impl_->Parse(from, setCookie, now);
  if (!cookie) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->Store(std::move(*cookie), now);
  return true;
}

std::string lwCookieJar::CookieHeader(const lwURI& to) {
  if (!to.IsValid()) return {};
  const std::string host = Lower(to.Host());
  const std::string path = PathOf(to);
  const bool secure = to.Scheme() == "https" || to.Scheme() == "wss";
  std::lock_guard lock(impl_->mutex);
  // Must run before the pointers below are collected, since erasing moves the elements of the
  // vector. The lock then keeps them valid until the header is built.
  impl_->DropExpired(Now());
  std::vector<Impl::Stored*> chosen;
  for (auto& stored : impl_->cookies) {
    const Cookie& c = stored.cookie;
    const bool domainOk = c.hostOnly ? host == c.domain : DomainMatches(host, c.domain);
    if (domainOk && PathMatches(path, c.path) && (!c.secure || secure)) chosen.push_back(&stored);
  }
  // Longer paths go first, so a cookie for "/a/b" precedes one for "/a"; equal lengths go by age,
  // oldest first.
  std::stable_sort(chosen.begin(), chosen.end(), [](const Impl::Stored* a, const Impl::Stored* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->created < b->created;
  });
  std::string header;
  // One tick serves the whole request, so all cookies sent together count as equally recent.
  ++impl_->clock;
  for (auto* stored : chosen) {
    stored->lastUsed = impl_->clock;
    if (!header.empty()) header += "; ";
    header += stored->cookie.name + "=" + stored->cookie.value;
  }
  return header;
}

// Adds to the jar rather than replacing its content. Lines that do not fit are skipped, so false
// means only that the file could not be opened. The file is read in full before the lock is taken.
bool lwCookieJar::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const int64_t now = Now();
  std::string line;
  std::vector<Cookie> read;
  // A file of more lines than the jar can hold is read no further than that.
  for (size_t lines = 0; lines < 4 * kCookies + 64 && std::getline(in, line); ++lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool httpOnly = false;
    std::string_view text = line;
    // Tested before the comment check, because this prefix also begins with '#'.
    if (text.starts_with("#HttpOnly_")) {
      httpOnly = true;
      text.remove_prefix(10);
    } else if (text.empty() || text.front() == '#') {
      continue;
    }
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (fields.size() < 7) {
      const auto tab = text.find('\t', start);
      fields.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    // Six fields are a cookie with an empty value whose last tab is missing.
    if (fields.size() < 6 || fields.size() > 7) continue;
    Cookie cookie;
    std::string_view domain = fields[0];
    cookie.hostOnly = !iequals(fields[1], "TRUE");
    if (domain.starts_with('.')) domain.remove_prefix(1);
    cookie.domain = Lower(domain);
    cookie.path = std::string(fields[2]);
    cookie.secure = iequals(fields[3], "TRUE");
    const std::string_view expiry = fields[4];
    // Eighteen digits always fit in int64_t, so std::stoll cannot overflow.
    if (expiry.empty() || expiry.size() > 18 || !std::all_of(expiry.begin(), expiry.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    cookie.expires = std::stoll(std::string(expiry));
    cookie.name = std::string(fields[5]);
    cookie.value = fields.size() == 7 ? std::string(fields[6]) : std::string();
    cookie.httpOnly = httpOnly;
    // The file may have been edited by hand, so the rules Parse enforces are checked again;
    // PathMatches relies on a path that starts with '/'.
    if (cookie.domain.empty() || cookie.name.empty() || cookie.path.empty() || cookie.path.front() != '/' ||
        cookie.name.size() + cookie.value.size() > kCookieBytes || HasControl(cookie.name + cookie.value))
      continue;
    if (!cookie.hostOnly && impl_->IsPublicSuffix(cookie.domain)) continue;
    read.push_back(std::move(cookie));
  }
  std::lock_guard lock(impl_->mutex);
  for (auto& cookie : read) impl_->Store(std::move(cookie), now);
  return true;
}

bool lwCookieJar::Save(const std::string& path, std::string* error) const {
  std::ostringstream out;
  out << "# Netscape HTTP Cookie File\n# Written by Loomwire. Edit at your own risk.\n\n";
  // Cookies() takes the lock and returns a copy, so no file work happens under it. The leading dot
  // and TRUE stand for a cookie that is not host-only; Load goes by the flag and strips the dot.
  for (const Cookie& c : Cookies()) {
    out << (c.httpOnly ? "#HttpOnly_" : "") << (c.hostOnly ? "" : ".") << c.domain << '\t'
        << (c.hostOnly ? "FALSE" : "TRUE") << '\t' << c.path << '\t' << (c.secure ? "TRUE" : "FALSE")
        << '\t' << c.expires << '\t' << c.name << '\t' << c.value << '\n';
  }
  lw::detail::lwFileSink sink;
  std::string text = std::move(out).str();
  if (auto failure = sink.Open(path)) {
    if (error) *error = failure.detail;
    return false;
  }
  if (auto failure = sink.Write(text)) {
    if (error) *error = failure.detail;
    return false;
  }
  // The target changes only here. After an earlier failure the sink's destructor removes the
  // temporary file and the old cookie file stays.
  if (auto failure = sink.Commit()) {
    if (error) *error = failure.detail;
    return false;
  }
  return true;
}

std::vector<lwCookieJar::Cookie> lwCookieJar::Cookies() const {
  std::lock_guard lock(impl_->mutex);
  impl_->DropExpired(Now());
  std::vector<Cookie> all;
  for (const auto& stored : impl_->cookies) all.push_back(stored.cookie);
  return all;
}

size_t lwCookieJar::Size() const {
  std::lock_guard lock(impl_->mutex);
  impl_->DropExpired(Now());
  return impl_->cookies.size();
}

void lwCookieJar::Clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->cookies.clear();
}
