#pragma once
// The nine virtual currencies of the title. Several are counters rather than money; keeping them
// in the backend makes them survive a reinstall.
#include <array>
#include <string_view>

namespace hilo::currency {

inline constexpr std::string_view Coins = "CO";
inline constexpr std::string_view Stamina = "ST";
inline constexpr std::string_view ClickyPoints = "CP";
inline constexpr std::string_view RatingPrompts = "RP";
inline constexpr std::string_view TimedRewardClaims = "NU";
inline constexpr std::string_view FreeStaminaRefills = "IR";
inline constexpr std::string_view InstallOffers = "SO";
inline constexpr std::string_view AffiliateOffers = "AO";
inline constexpr std::string_view CountryTier = "CT";

inline constexpr std::array<std::string_view, 9> All = {
    Coins, Stamina, ClickyPoints, RatingPrompts, TimedRewardClaims,
    FreeStaminaRefills, InstallOffers, AffiliateOffers, CountryTier};

}  // namespace hilo::currency
