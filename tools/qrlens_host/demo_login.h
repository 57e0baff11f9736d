// The demonstration account: the login state and signing key that qrlens_host
// starts with and that the local check-domain service accepts.
#pragma once

namespace qrlens_demo {

inline constexpr char kUid[] = "20481024";
inline constexpr char kToken[] = "demo-token-7c1e5a9b3f";
inline constexpr char kSignKey[] = "demo-signing-key-2f8d41c6";

}  // namespace qrlens_demo
