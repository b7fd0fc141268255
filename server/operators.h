#pragma once
// Operator accounts: the people who review payouts in the web console. They are not players:
// their own table beside the players' in the accounts database, their own passwords (hashed as
// players' are), their own sessions (server/console.h). A `reviewer` may move payout requests; a
// `viewer` may only look.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hilo::server {

inline constexpr std::string_view kReviewerRole = "reviewer";
inline constexpr std::string_view kViewerRole = "viewer";

struct OperatorRow {
  std::string name, role, passwordHash;
  int64_t createdMs = 0;
};

// Over a data folder's accounts file or a postgresql:// database; each call opens its own
// connection, so a command line and a running server may use it at once.
class Operators {
 public:
  explicit Operators(std::string dataDirOrUrl) : where_(std::move(dataDirOrUrl)) {}

  // Throws std::runtime_error saying why: a name or role that is not allowed, a name taken.
  void Add(const std::string& name, const std::string& role, const std::string& passwordHash, int64_t nowMs);
  std::vector<OperatorRow> List();
  bool Remove(const std::string& name);  // false when there was none
  std::optional<OperatorRow> Find(const std::string& name);

  // Names are 1-64 of letters, digits and . _ @ -: shown in pages and logs, so kept plain.
  static bool ValidName(std::string_view name);
  static bool ValidRole(std::string_view role) { return role == kReviewerRole || role == kViewerRole; }

 private:
  std::string where_;
};

}  // namespace hilo::server
