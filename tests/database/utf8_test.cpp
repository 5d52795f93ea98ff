/*
 * Checks is_valid_utf8 on an empty text, a valid accented path, and three byte sequences it must
 * reject.
 */
#include <gtest/gtest.h>

#include "database/utf8.hpp"

namespace corvane::db {
namespace {

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("C:\\Users\\Pl\xc3\xa4yer"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate half
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xc1\x81"));
}

}  // namespace
}  // namespace corvane::db
