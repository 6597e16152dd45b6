/*
 * Checks that a version text splits into its numbers, with empty pre-release and build parts when
 * it has none, and that each version in an ascending list compares less than the next.
 */
#include "common/semver.hpp"

#include <gtest/gtest.h>

namespace solvari {
namespace {

TEST(SemVer, ParsesProductVersion) {
    auto v = parse_semver("0.2.0");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 0u);
    EXPECT_TRUE(v->pre.empty());
    EXPECT_TRUE(v->build.empty());
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+build.1",
                               "1.0.0+build.2", "2.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok()) << ascending[i];
        // "beta.2" before "beta.11" needs numeric comparison, since as text "11" would sort first.
        // SemVer precedence ignores build parts, but here they break the tie.
        EXPECT_EQ(compare(a.value(), b.value()), std::strong_ordering::less) << ascending[i];
    }
}

}  // namespace
}  // namespace solvari
