#pragma once
// The client's address of a request. Behind a balancer every connection comes from the balancer,
// which names the client in X-Forwarded-For; that header is believed only from a peer the operator
// configured as a trusted proxy, since anyone else can write whatever address they like in it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hilo::server {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Networks as "10.0.0.0/8", "fd00::/8" or single addresses; throws std::invalid_argument naming
  // the first text that is not one.
  explicit TrustedProxies(const std::vector<std::string>& networks);

  bool Empty() const { return networks_.empty(); }
  bool Contains(std::string_view address) const;
  // The client behind `peer`: `peer` itself unless it is trusted; then, walking X-Forwarded-For
  // (every such header's list, joined in order) from the right, the first address that is not a
  // trusted proxy. An entry that is not an address ends the walk at the hop after it, which the
  // trusted chain vouches for.
  std::string ClientOf(std::string_view peer, std::string_view forwardedFor) const;

 private:
  struct Network {
    std::array<uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    unsigned prefix = 0;              // of the 128 bits
  };
  std::vector<Network> networks_;
};

}  // namespace hilo::server
