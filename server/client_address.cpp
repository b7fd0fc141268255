/*
 * Decides which address a request counts as coming from. Configured networks and looked-up
 * addresses are brought to the same 16-byte form, so one prefix comparison serves IPv4 and IPv6.
 * ClientOf uses that comparison on the peer and then on each forwarded hop it reaches.
 */
#include "server/client_address.h"

// Boost 1.74's asio needs <utility> first under g++ 12 in C++20 mode.
#include <utility>

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <stdexcept>

namespace hilo::server {

namespace {

namespace ip = boost::asio::ip;

// An IPv4 address and its IPv4-mapped IPv6 form give the same bytes, so either spelling matches
// the same network. Text that does not parse gives nothing.
std::optional<std::array<uint8_t, 16>> Bytes(std::string_view text) {
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v4()) return ip::make_address_v6(ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string>& networks) {
  for (const std::string& text : networks) {
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    auto bytes = Bytes(address);
    if (!bytes) throw std::invalid_argument("not an address or network: " + text);
    const bool v4 = address.find(':') == std::string::npos;
    unsigned prefix = v4 ? 32 : 128;
    if (slash != std::string::npos) {
      const std::string bits = text.substr(slash + 1);
      // At most three digits get as far as stoul, so it cannot overflow.
      if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(bits) > prefix)
        throw std::invalid_argument("not an address or network: " + text);
      prefix = static_cast<unsigned>(std::stoul(bits));
    }
    // The mapped form puts 96 fixed bits ahead of an IPv4 address, so an IPv4 /8 is stored as 104.
    Network n{*bytes, v4 ? prefix + 96 : prefix};
    // The host bits are cleared, so "10.1.2.3/8" means 10.0.0.0/8.
    for (unsigned bit = n.prefix; bit < 128; ++bit) n.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    networks_.push_back(n);
  }
}

bool TrustedProxies::Contains(std::string_view address) const {
  if (networks_.empty()) return false;
  auto bytes = Bytes(Trimmed(address));
  if (!bytes) return false;
  for (const Network& n : networks_) {
    bool inside = true;
    // Bits are compared from the highest down, stopping at the first difference. A prefix of 0
    // compares none and matches every address.
    for (unsigned bit = 0; inside && bit < n.prefix; ++bit) {
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      inside = ((*bytes)[bit / 8] & mask) == (n.bytes[bit / 8] & mask);
    }
    if (inside) return true;
  }
  return false;
}

std::string TrustedProxies::ClientOf(std::string_view peer, std::string_view forwardedFor) const {
  if (!Contains(peer)) return std::string(peer);
  std::string client(peer);
  // For the list "a, b, p" with only p trusted, p is passed, b is returned and a is never read. If
  // every hop is trusted, the leftmost is the answer; with an empty list it is the peer.
  while (!forwardedFor.empty()) {
    const auto comma = forwardedFor.rfind(',');
    const std::string_view hop = Trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
    if (!Bytes(hop)) break;
    client = std::string(hop);
    if (!Contains(hop)) break;
  }
  return client;
}

}  // namespace hilo::server
