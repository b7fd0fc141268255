#include "server/connection_table.h"

// Boost 1.74's asio needs <utility> first under g++ 12 in C++20 mode.
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace hilo::server {

bool ConnectionTable::Admit(const std::shared_ptr<Member>& member) {
  const std::string& key = member->key_;
  const bool exempt = member->exempt_;
  std::shared_ptr<Member> victim;
  {
    std::lock_guard lock(mutex_);
    auto mine = byKey_.find(key);
    const size_t held = mine == byKey_.end() ? 0 : mine->second;
    // At its address's bound, that address's idle connection goes, which also makes room under
    // the server's bound; at the server's bound, anyone's.
    const bool addressFull = !exempt && held >= maxPerKey_;
    if (addressFull || total_ >= maxTotal_) {
      victim = TakeOldestIdle(addressFull ? &key : nullptr);
      if (!victim) return false;
    }
    ++total_;
    if (!exempt) ++byKey_[key];
    member->admitted_ = true;
    // Idle from the start: a connection that has sent nothing yet makes room as readily as one
    // that has sent nothing since its last answer.
    member->idle_ = true;
    member->at_ = idle_.insert(idle_.end(), member);
  }
  // The victim is still counted until it closes: for that moment the bound is passed by one.
  if (victim) victim->Evict();
  return true;
}

std::shared_ptr<ConnectionTable::Member> ConnectionTable::TakeOldestIdle(const std::string* key) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto member = it->lock();
    if (!member) {  // on its way out: its Leave takes it off
      ++it;
      continue;
    }
    if (key && member->key_ != *key) {
      ++it;
      continue;
    }
    member->idle_ = false;
    idle_.erase(it);
    return member;
  }
  return nullptr;
}

void ConnectionTable::Idle(const std::shared_ptr<Member>& member) {
  std::lock_guard lock(mutex_);
  if (member->idle_) return;
  member->idle_ = true;
  member->at_ = idle_.insert(idle_.end(), member);
}

void ConnectionTable::Unidle(Member& member) {
  if (!member.idle_) return;
  member.idle_ = false;
  idle_.erase(member.at_);
}

void ConnectionTable::Busy(Member& member) {
  std::lock_guard lock(mutex_);
  Unidle(member);
}

void ConnectionTable::Leave(Member& member) {
  std::lock_guard lock(mutex_);
  if (!member.admitted_) return;
  member.admitted_ = false;
  Unidle(member);
  --total_;
  if (member.exempt_) return;
  auto it = byKey_.find(member.key_);
  if (it != byKey_.end() && --it->second == 0) byKey_.erase(it);
}

size_t ConnectionTable::Open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

size_t ConnectionTable::OpenBy(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = byKey_.find(key);
  return it == byKey_.end() ? 0 : it->second;
}

std::string ConnectionKey(std::string_view address) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) return std::string(address);
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
  if (a.is_v4()) return a.to_string();
  auto bytes = a.to_v6().to_bytes();
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace hilo::server
