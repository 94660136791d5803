// Book-keeping of the open connections of a web server.
//
// A session's destructor removes it from the registry, under its shard's lock. So no owning
// pointer to a session may be released while a shard's lock is held: every walk over the
// sessions copies the owners it takes into a vector that outlives the lock.
//
// Locks: the limits' lock may be held while a shard's is taken (to find a connection to close
// for a newcomer), never the other way round; Remove takes them one after the other.
#include "lwSessionRegistry.h"

#include <algorithm>

namespace lw::detail {

SessionRegistry::SessionRegistry(std::size_t limit, std::size_t perAddressLimit, std::size_t shards)
    : limit_(limit), perAddressLimit_(perAddressLimit), shards_(std::max<std::size_t>(1, shards)) {}

bool SessionRegistry::Add(const std::shared_ptr<Session>& session, const std::string& address,
                          std::size_t shard) {
  std::shared_ptr<Session> victim;  // released after the locks
  {
    std::lock_guard limits(limitsMutex_);
    if (stopping_ && !draining_) return false;
    const bool addressFull = perAddressLimit_ > 0 && perAddress_[address] >= perAddressLimit_;
    if ((addressFull || counted_ >= limit_) && !EvictLongestIdle(addressFull ? address : std::string(), victim)) {
      if (perAddress_[address] == 0) perAddress_.erase(address);
      return false;
    }
    ++counted_;
    ++perAddress_[address];
  }
  {
    Shard& home = shards_[shard];
    std::lock_guard lock(home.mutex);
    home.sessions.emplace(session.get(), Entry{session, address, false});
  }
  if (victim) victim->CloseWhenIdle();  // idle a moment ago: closes now
  return true;
}

bool SessionRegistry::EvictLongestIdle(const std::string& address, std::shared_ptr<Session>& owner) {
  Shard* oldestShard = nullptr;
  const Session* oldest = nullptr;
  Session::Clock::rep oldestSince = 0;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [key, entry] : shard.sessions) {
      if (entry.evicted || (!address.empty() && entry.address != address)) continue;
      // The pointer is still in the map, so its destructor has not got past Remove(): the
      // object is whole until we release the lock.
      Session::Clock::rep since = const_cast<Session*>(key)->IdleSince();
      if (since == Session::kNotIdle) continue;
      if (oldest == nullptr || since < oldestSince) {
        oldestShard = &shard;
        oldest = key;
        oldestSince = since;
      }
    }
  }
  if (oldest == nullptr) return false;
  std::lock_guard lock(oldestShard->mutex);
  auto found = oldestShard->sessions.find(oldest);
  // Gone, or on its way out, since the walk: no room is made this time.
  if (found == oldestShard->sessions.end() || found->second.evicted) return false;
  owner = found->second.session.lock();
  if (!owner) return false;
  found->second.evicted = true;
  Uncount(found->second.address);
  return true;
}

void SessionRegistry::Uncount(const std::string& address) {
  --counted_;
  auto found = perAddress_.find(address);
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
}

void SessionRegistry::Remove(const Session* session, std::size_t shard) {
  std::string address;
  {
    Shard& home = shards_[shard];
    std::lock_guard lock(home.mutex);
    auto found = home.sessions.find(session);
    if (found == home.sessions.end()) return;
    const bool counted = !found->second.evicted;
    address = std::move(found->second.address);
    home.sessions.erase(found);
    if (!counted) return;
  }
  std::lock_guard limits(limitsMutex_);
  Uncount(address);
}

std::vector<std::shared_ptr<Session>> SessionRegistry::OwnersIn(const Shard& shard) const {
  std::vector<std::shared_ptr<Session>> open;
  std::lock_guard lock(shard.mutex);
  open.reserve(shard.sessions.size());
  for (const auto& [key, entry] : shard.sessions) {
    if (auto session = entry.session.lock()) open.push_back(std::move(session));
  }
  return open;
}

void SessionRegistry::BeginStop(bool drain) {
  {
    // A newcomer counted before this finds the flag when it reads its first request.
    std::lock_guard limits(limitsMutex_);
    draining_ = drain;
    stopping_ = true;
  }
  CloseAllWhenIdle();
}

void SessionRegistry::EndDrain() {
  {
    std::lock_guard limits(limitsMutex_);
    draining_ = false;
  }
  CloseAllWhenIdle();
}

bool SessionRegistry::Draining() const { return draining_.load(); }

void SessionRegistry::CloseAllWhenIdle() {
  for (const Shard& shard : shards_) {
    for (auto& session : OwnersIn(shard)) session->CloseWhenIdle();
  }
}

void SessionRegistry::ExpireAll() {
  for (const Shard& shard : shards_) {
    for (auto& session : OwnersIn(shard)) session->Abort();
  }
}

void SessionRegistry::ExpireOverdue(Session::Clock::time_point now, std::size_t shard) {
  for (auto& session : OwnersIn(shards_[shard])) {
    if (session->Overdue(now)) session->Expire();
  }
}

bool SessionRegistry::Stopping() const { return stopping_.load(); }

std::size_t SessionRegistry::Count() const {
  std::size_t count = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    count += shard.sessions.size();
  }
  return count;
}

}  // namespace lw::detail
