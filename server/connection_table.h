#pragma once
// Who holds the server's connections: how many each client address has open, and which of them
// sit idle between requests, oldest first. A new connection past a bound makes room by closing an
// idle one (its own address's at the address's bound, anyone's at the server's) instead of being
// turned away, so a crowd of idle sockets cannot keep a client with a request out; it is refused
// only when every connection in its way is busy with a request. Thread-safe; each call is short.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hilo::server {

class ConnectionTable {
 public:
  // A connection as the table sees it.
  class Member {
   public:
    // `key` groups the connections counted together (ConnectionKey); `exempt` ones (a trusted
    // proxy's, carrying many clients) count only towards the server's bound.
    Member(std::string key, bool exempt) : key_(std::move(key)), exempt_(exempt) {}
    virtual ~Member() = default;
    // Picked to make room: close, from the connection's own thread, unless a request has begun
    // since. Called from any thread, without the table's lock.
    virtual void Evict() = 0;

   private:
    friend class ConnectionTable;
    std::string key_;
    bool exempt_;
    bool admitted_ = false;  // counted; with the table's mutex
    bool idle_ = false;      // with the table's mutex
    std::list<std::weak_ptr<Member>>::iterator at_;  // in idle_, while idle_
  };

  ConnectionTable(size_t maxTotal, size_t maxPerKey) : maxTotal_(maxTotal), maxPerKey_(maxPerKey) {}

  // A new connection: true when it may be served, and it is then counted until Leave, idle until
  // its first request begins (Busy). Past a bound, the oldest idle connection in the way is
  // evicted to let it in. A member refused is not counted, and its Leave does nothing.
  bool Admit(const std::shared_ptr<Member>& member);
  // Waiting for its next request (or its first) / a request has begun.
  void Idle(const std::shared_ptr<Member>& member);
  void Busy(Member& member);
  // Closed: uncounted (from its destructor, say).
  void Leave(Member& member);

  size_t Open() const;
  size_t OpenBy(const std::string& key) const;

 private:
  // The oldest idle member of `key` (of anyone when null), taken off the idle list; null if none.
  std::shared_ptr<Member> TakeOldestIdle(const std::string* key);
  void Unidle(Member& member);

  const size_t maxTotal_, maxPerKey_;
  mutable std::mutex mutex_;
  size_t total_ = 0;
  std::unordered_map<std::string, size_t> byKey_;
  std::list<std::weak_ptr<Member>> idle_;  // oldest first
};

// The key a client address's connections are counted under: the address itself; for IPv6 its
// /64 network, which is what one subscriber gets. An IPv4-mapped IPv6 address counts as IPv4.
std::string ConnectionKey(std::string_view address);

}  // namespace hilo::server
