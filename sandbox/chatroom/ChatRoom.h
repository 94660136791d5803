// The members of the chat room: every message of one member goes to every other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "lwServerWebSocket.h"

// Threads: Join, Leave and Broadcast from the members' own threads, at the same time.
class ChatRoom {
 public:
  // A member's id, for Leave and to leave the sender out.
  uint64_t Join(const lwServerWebSocket& member);
  void Leave(uint64_t id);
  // Sends `message` (kText or kBinary) to every member but `from`; a member that cannot take
  // it (its connection ended, or it stalled past the send time-out) is dropped.
  void Broadcast(uint64_t from, const std::string& message, int opcode);
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, lwServerWebSocket> members_;
};
