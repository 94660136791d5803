// Book-keeping of the open connections of a web server.
#include "lwSessionRegistry.h"

#include <vector>

namespace lw::detail {

// The flag, the limit and the insertion share one lock: two threads cannot both take the last
// place, and no session can slip in after BeginStop has made its list.
bool SessionRegistry::Add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (stopping_ || sessions_.size() >= limit_) return false;
  sessions_.emplace(session.get(), session);
  return true;
}

// Works by address alone, so it needs no live shared_ptr; an unknown address changes nothing.
// Until this call even an expired entry counts towards the limit.
void SessionRegistry::Remove(const Session* session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

void SessionRegistry::BeginStop() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [key, weak] : sessions_) {
      // The strong reference keeps the session alive after the lock is released.
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  // Outside the lock: a session that ends here removes itself from the map.
  for (auto& session : open) session->CloseWhenIdle();
}

// Overdue runs under the lock and so must not call back into the registry. Expire runs after it is
// released, because a session that removes itself takes the same non-recursive mutex.
void SessionRegistry::ExpireOverdue(Session::Clock::time_point now) {
  std::vector<std::shared_ptr<Session>> overdue;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, weak] : sessions_) {
      auto session = weak.lock();
      if (session && session->Overdue(now)) overdue.push_back(std::move(session));
    }
  }
  for (auto& session : overdue) session->Expire();
}

bool SessionRegistry::Stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::size_t SessionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace lw::detail
