// Book-keeping of the open connections of a web server.
//
// A session's destructor removes it from the registry, under the registry's lock. So no owning
// pointer to a session may be released while that lock is held: every walk over the sessions
// copies the owners it takes into a vector that outlives the lock.
#include "lwSessionRegistry.h"

#include <vector>

namespace lw::detail {

bool SessionRegistry::Add(const std::shared_ptr<Session>& session, const std::string& address) {
  std::shared_ptr<Session> victim;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    const bool addressFull = perAddressLimit_ > 0 && perAddress_[address] >= perAddressLimit_;
    if (addressFull || counted_ >= limit_) {
      Entry* idle = LongestIdle(addressFull ? address : std::string(), victim);
      if (idle == nullptr) {
        if (perAddress_[address] == 0) perAddress_.erase(address);
        return false;
      }
      Uncount(*idle);
      idle->evicted = true;
    }
    sessions_.emplace(session.get(), Entry{session, address, false});
    ++counted_;
    ++perAddress_[address];
  }
  if (victim) victim->CloseWhenIdle();  // idle a moment ago: closes now
  return true;
}

SessionRegistry::Entry* SessionRegistry::LongestIdle(const std::string& address,
                                                     std::shared_ptr<Session>& owner) {
  Entry* oldest = nullptr;
  Session::Clock::rep oldestSince = 0;
  for (auto& [key, entry] : sessions_) {
    if (entry.evicted || (!address.empty() && entry.address != address)) continue;
    // The pointer is still in the map, so its destructor has not got past Remove(): the object
    // is whole until we release the lock.
    Session::Clock::rep since = const_cast<Session*>(key)->IdleSince();
    if (since == Session::kNotIdle) continue;
    if (oldest == nullptr || since < oldestSince) {
      oldest = &entry;
      oldestSince = since;
    }
  }
  if (oldest != nullptr) owner = oldest->session.lock();
  return owner ? oldest : nullptr;
}

void SessionRegistry::Uncount(Entry& entry) {
  if (entry.evicted) return;
  --counted_;
  auto found = perAddress_.find(entry.address);
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
}

void SessionRegistry::Remove(const Session* session) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  Uncount(found->second);
  sessions_.erase(found);
}

void SessionRegistry::BeginStop() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [key, entry] : sessions_) {
      if (auto session = entry.session.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->CloseWhenIdle();
}

void SessionRegistry::ExpireAll() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, entry] : sessions_) {
      if (auto session = entry.session.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->Abort();
}

void SessionRegistry::ExpireOverdue(Session::Clock::time_point now) {
  std::vector<std::shared_ptr<Session>> open;  // outlives the lock: see the top of the file
  {
    std::lock_guard lock(mutex_);
    open.reserve(sessions_.size());
    for (auto& [key, entry] : sessions_) {
      if (auto session = entry.session.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) {
    if (session->Overdue(now)) session->Expire();
  }
}

bool SessionRegistry::Stopping() const { return stopping_.load(); }

std::size_t SessionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace lw::detail
