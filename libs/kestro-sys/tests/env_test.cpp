/*
 * Tests the environment helpers: env_var keeps an unset variable apart from an empty one, and
 * env_text also gives nullopt for a value that is not UTF-8. ScopedEnv records each variable's
 * state before its first change and restores it when the scope ends.
 */
#include "kestro/sys/env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kestro::sys {
namespace {

TEST(EnvTest, AbsentEmptyAndSetAreDistinct) {
  ::unsetenv("KESTRO_ENV_TEST");
  EXPECT_EQ(env_var("KESTRO_ENV_TEST"), std::nullopt);
  ::setenv("KESTRO_ENV_TEST", "", 1);
  EXPECT_EQ(env_var("KESTRO_ENV_TEST"), std::optional<std::string>(""));
  ::setenv("KESTRO_ENV_TEST", "a=b c", 1);
  EXPECT_EQ(env_var("KESTRO_ENV_TEST"), std::optional<std::string>("a=b c"));
  ::unsetenv("KESTRO_ENV_TEST");
}

TEST(EnvTest, EnvTextPassesOverWhatIsNotUtf8) {
  ScopedEnv env;
  env.set("KESTRO_ENV_TEST", "caf\xC3\xA9");
  EXPECT_EQ(env_text("KESTRO_ENV_TEST"), std::optional<std::string>("caf\xC3\xA9"));
  env.set("KESTRO_ENV_TEST", "");
  EXPECT_EQ(env_text("KESTRO_ENV_TEST"), std::optional<std::string>(""));
  // Dropping the last byte leaves a multi-byte sequence cut short, so env_text answers nullopt,
  // the same answer it gives for an unset variable.
  env.set("KESTRO_ENV_TEST", "caf\xC3");
  EXPECT_EQ(env_text("KESTRO_ENV_TEST"), std::nullopt);
  env.unset("KESTRO_ENV_TEST");
  EXPECT_EQ(env_text("KESTRO_ENV_TEST"), std::nullopt);
}

TEST(EnvTest, ScopedEnvPutsEveryVariableBackAsItWas) {
  ::setenv("KESTRO_WAS_SET", "original", 1);
  ::unsetenv("KESTRO_WAS_UNSET");
  {
    ScopedEnv scoped;
    // Touching a variable twice must still restore the value from before the first change.
    scoped.set("KESTRO_WAS_SET", "one").set("KESTRO_WAS_SET", "two").set("KESTRO_WAS_UNSET", "new");
    scoped.unset("KESTRO_WAS_UNSET");
    EXPECT_EQ(env_var("KESTRO_WAS_SET"), std::optional<std::string>("two"));
    EXPECT_EQ(env_var("KESTRO_WAS_UNSET"), std::nullopt);
    scoped.set("KESTRO_WAS_UNSET", "again").unset("KESTRO_WAS_SET");
    EXPECT_EQ(env_var("KESTRO_WAS_SET"), std::nullopt);
  }
  // Both variables end as they began, one with its value and one unset, although each was set and
  // unset inside the scope.
  EXPECT_EQ(env_var("KESTRO_WAS_SET"), std::optional<std::string>("original"));
  EXPECT_EQ(env_var("KESTRO_WAS_UNSET"), std::nullopt);
  ::unsetenv("KESTRO_WAS_SET");
}

}  // namespace
}  // namespace kestro::sys
