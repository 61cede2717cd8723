#pragma once

// Policies and composed specs written inline as TOML, for the tests of this folder.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "doc/decode.hpp"
#include "policy/compose.hpp"
#include "policy/policy.hpp"

namespace vorla::policy {

/// A policy of version 1 named "p" with `extra` appended; the test fails when it does not load.
inline Policy policy_from(std::string_view extra) {
  const std::string text = "version = 1\npolicy = { name = 'p' }\n" + std::string(extra);
  auto policy = doc::decode<Policy>(text);
  EXPECT_TRUE(policy) << policy.error().message;
  return policy ? std::move(*policy) : Policy{};
}

/// A spec document taken as composed (it extends nothing); the test fails when it does not load.
inline ComposedProfile profile_from(std::string_view toml) {
  auto profile = doc::decode<Profile>(toml);
  EXPECT_TRUE(profile) << profile.error().message;
  return without_extends(profile ? std::move(*profile) : Profile{});
}

}  // namespace vorla::policy
