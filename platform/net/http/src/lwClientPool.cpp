/*
 * Keeps idle HTTP/1.1 links and live HTTP/2 connections by origin, under one mutex. An HTTP/1.1
 * link is owned by one request between TakeIdle and GiveBack, while an HTTP/2 connection stays
 * listed and is handed out shared. A caller that FindH2 makes the opener has to call Opened, even
 * on failure, or the others wait until their deadline.
 */
#include "lwClientPool.h"

#include "lwImplAccess.h"
#include "lwSSLContextImpl.h"

namespace lw::detail {

lwClientPool::~lwClientPool() { Clear(); }

std::shared_ptr<lwClientPool> lwClientPool::SharedBy(const std::shared_ptr<lwSSLContext>& context) {
  auto& impl = ImplAccess::Of(*context);
  // The context holds the pool as a void pointer, so the cast back is unchecked and relies on the
  // same type having been stored.
  return std::static_pointer_cast<lwClientPool>(
      impl.Shared([] { return std::static_pointer_cast<void>(std::make_shared<lwClientPool>()); }));
}

std::unique_ptr<lwClientLink> lwClientPool::TakeIdle(const std::string& origin) {
  std::vector<std::unique_ptr<lwClientLink>> stale;  // closed outside the lock
  std::lock_guard lock(mutex_);
  const auto found = origins_.find(origin);
  if (found == origins_.end()) return nullptr;
  auto& idle = found->second.idle;
  // Newest first, as it is the least likely to have been closed by the server. Leftover buffered
  // bytes would be read as the start of the next response, so such a link is dropped.
  while (!idle.empty()) {
    std::unique_ptr<lwClientLink> link = std::move(idle.back());
    idle.pop_back();
    if (link->buffer.size() == 0 && !link->connection->IsStale()) return link;
    stale.push_back(std::move(link));
  }
  return nullptr;
}

void lwClientPool::GiveBack(std::unique_ptr<lwClientLink> link) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::unique_ptr<lwClientLink> oldest;
  std::lock_guard lock(mutex_);
  auto& idle = origins_[link->origin].idle;
  if (idle.size() >= kIdlePerOrigin) {
    oldest = std::move(idle.front());
    idle.erase(idle.begin());
  }
  idle.push_back(std::move(link));
}

std::shared_ptr<lwH2Connection> lwClientPool::FindH2(const std::string& origin,
                                                     Clock::time_point until, bool& opener) {
  opener = false;
  std::vector<std::shared_ptr<lwH2Connection>> ended;  // destroyed outside the lock
  std::unique_lock lock(mutex_);
  Origin& entry = origins_[origin];
  for (;;) {
    for (auto it = entry.h2.begin(); it != entry.h2.end();) {
      if ((*it)->AcceptsStreams()) return *it;
      ended.push_back(std::move(*it));
      it = entry.h2.erase(it);
    }
    // The origin is known to speak HTTP/1.1, so there is no shared connection worth waiting for.
    if (entry.speaksHttp1) return nullptr;
    if (!entry.opening) {
      entry.opening = true;
      opener = true;
      return nullptr;
    }
    if (opened_.wait_until(lock, until) == std::cv_status::timeout) return nullptr;
  }
}

void lwClientPool::Opened(const std::string& origin, std::shared_ptr<lwH2Connection> h2,
                          bool speaksHttp1) {
  {
    std::lock_guard lock(mutex_);
    Origin& entry = origins_[origin];
    // Cleared on failure too, so that a waiter can become the next opener.
    entry.opening = false;
    if (h2) {
      entry.h2.push_back(std::move(h2));
      entry.speaksHttp1 = false;
    } else if (speaksHttp1) {
      entry.speaksHttp1 = true;
    }
  }
  // Waiters for every origin share this condition, so all are woken and each checks its own.
  opened_.notify_all();
}

void lwClientPool::AddH2(const std::string& origin, std::shared_ptr<lwH2Connection> h2) {
  std::lock_guard lock(mutex_);
  origins_[origin].h2.push_back(std::move(h2));
}

void lwClientPool::Clear() {
  std::map<std::string, Origin> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(origins_);
  }
  opened_.notify_all();
}

}  // namespace lw::detail
