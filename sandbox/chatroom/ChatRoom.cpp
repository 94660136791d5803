// The chat room's members and the fan-out of each message.
#include "ChatRoom.h"

#include <utility>
#include <vector>

uint64_t ChatRoom::Join(const lwServerWebSocket& member) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextId_++;
  members_.emplace(id, member);
  return id;
}

void ChatRoom::Leave(uint64_t id) {
  std::lock_guard lock(mutex_);
  members_.erase(id);
}

void ChatRoom::Broadcast(uint64_t from, const std::string& message, int opcode) {
  // Sent outside the lock, so that a slow member holds up only this sender, not the room.
  std::vector<std::pair<uint64_t, lwServerWebSocket>> others;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, member] : members_) {
      if (id != from) others.emplace_back(id, member);
    }
  }
  for (auto& [id, member] : others) {
    if (!member.Send(message, opcode)) Leave(id);
  }
}

std::size_t ChatRoom::Size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}
